/*
 * Opens libcurl at run time and resolves the functions it needs into one table that callers reach
 * by pointer. The first get() runs load(), which opens the library, fills the table and sets
 * libcurl up; later calls return that same result, a failure included, so a load is not tried
 * again.
 */
#include "platform/local_model/curl_library.h"

#include <dlfcn.h>

#include <optional>

namespace tolvin {

namespace {

// The cast takes its type from the field being filled. A missing symbol leaves that field null and
// ends the && chain in load().
template <typename Function>
bool take(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

std::optional<CurlLibrary> load() {
    // Never closed: handles and texts it made may live until the process ends.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    CurlLibrary curl{};
    decltype(&::curl_global_init) globalInit = nullptr;
    const bool complete =
        take(library, "curl_global_init", globalInit) &&
        take(library, "curl_easy_init", curl.easyInit) &&
        take(library, "curl_easy_setopt", curl.easySetopt) &&
        take(library, "curl_easy_perform", curl.easyPerform) &&
        take(library, "curl_easy_getinfo", curl.easyGetinfo) &&
        take(library, "curl_easy_strerror", curl.easyStrerror) &&
        take(library, "curl_easy_cleanup", curl.easyCleanup) &&
        take(library, "curl_slist_append", curl.slistAppend) &&
        take(library, "curl_slist_free_all", curl.slistFreeAll) &&
        take(library, "curl_url", curl.url) && take(library, "curl_url_cleanup", curl.urlCleanup) &&
        take(library, "curl_url_get", curl.urlGet) && take(library, "curl_url_set", curl.urlSet) &&
        take(library, "curl_free", curl.free);
    // An incomplete table is not handed out, so callers can call through a field without testing
    // it first.
    if (!complete || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return curl;
}

}  // namespace

const CurlLibrary* CurlLibrary::get() {
    // A local static is initialised once even with several threads, so concurrent first callers
    // wait for one load.
    static const std::optional<CurlLibrary> library = load();
    return library ? &*library : nullptr;
}

}  // namespace tolvin
