#pragma once

// libcurl, loaded the first time a request or a URL needs it instead of when the program
// starts. With the twenty-odd libraries it brings, loading it made every start of every command
// slower, and only closeouts on the local model ever use it.

#include <curl/curl.h>

namespace tolvin {

struct CurlLibrary {
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_perform) easyPerform;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_free) free;

    // Loaded and set up (`curl_global_init`) once per process; nothing when it cannot be.
    static const CurlLibrary* get();
};

// Says why there is no library, for an answer that gives up on it.
inline constexpr const char* kCurlMissing = "libcurl (libcurl.so.4) cannot be loaded";

}  // namespace tolvin
