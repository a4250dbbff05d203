#include "base/places/user_defaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/atomic_file.h"
#include "base/files/file_system.h"
#include "base/files/file_version_cache.h"
#include "base/files/outside_document.h"
#include "base/files/path_component.h"
#include "base/places/app_paths.h"

namespace tolvin {

namespace {

// A process asks for the standard domain and the window-frame suite, each for many keys.
constexpr std::size_t kKeptDomains = 8;

}  // namespace

std::mutex UserDefaults::writeMutex_;

UserDefaults::UserDefaults(std::string folder, std::string domain, const FileSystem& fs)
    : domain_(std::move(domain)),
      path_(joinPath(folder, domain_ + ".json")),
      usable_(isSafePathComponent(domain_)),
      fs_(&fs) {}

std::string UserDefaults::defaultsFolder(const char* xdgConfigHome, const std::string& home) {
    return joinPath(AppPaths::configHome(xdgConfigHome, home), "tolvin/defaults");
}

std::string UserDefaults::defaultsFolder() {
    return defaultsFolder(std::getenv("XDG_CONFIG_HOME"), RealFileSystem::shared().homeDirectory());
}

UserDefaults UserDefaults::standard() {
    return UserDefaults(defaultsFolder(), kStandardDomain);
}

UserDefaults UserDefaults::suite(const std::string& domain) {
    return UserDefaults(defaultsFolder(), domain);
}

UserDefaults::Loaded UserDefaults::load() const {
    static FileVersionCache<Loaded> kept(kKeptDomains);
    if (!usable_) return {};
    // Kept per seam as well: a test's seam may tell another content for the same file.
    const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(fs_)) + path_;
    return kept.get(key, path_, [this] { return read(); });
}

UserDefaults::Loaded UserDefaults::read() const {
    Loaded loaded;
    if (!usable_) return loaded;
    const auto text = readOutsideDocument(*fs_, path_);
    if (!text) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) == 0 || errno != ENOENT) {
            loaded.problem = "cannot read " + path_;
            loaded.unreadable = true;
        }
        return loaded;
    }
    try {
        json::Json document = json::parse(*text);
        json::expectObject(document, "defaults");
        loaded.object = std::move(document);
    } catch (const json::DecodeError& error) {
        loaded.problem = path_ + " is not a JSON object of defaults: " + error.what();
    }
    return loaded;
}

json::Json UserDefaults::loadForChange() const {
    // Afresh: the change is made to what the file holds now.
    Loaded loaded = read();
    if (loaded.unreadable) throw std::system_error(EACCES, std::generic_category(), loaded.problem);
    return std::move(loaded.object);
}

std::optional<json::Json> UserDefaults::value(const std::string& key) const {
    const json::Json document = load().object;
    const auto found = document.find(key);
    if (found == document.end() || found->is_null()) return std::nullopt;
    return *found;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    try {
        return json::asInt(*stored, key.c_str());
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::string UserDefaults::problem() const {
    return load().problem;
}

void UserDefaults::set(const std::string& key, const json::Json& value) const {
    if (!usable_) {
        throw std::system_error(EINVAL, std::generic_category(), "bad defaults domain " + domain_);
    }
    std::lock_guard lock(writeMutex_);
    json::Json document = loadForChange();
    document[key] = value;
    writeFileAtomically(path_, json::encode(document, true), 0600);
}

void UserDefaults::remove(const std::string& key) const {
    if (!usable_) return;
    std::lock_guard lock(writeMutex_);
    json::Json document = loadForChange();
    if (document.erase(key) == 0) return;
    writeFileAtomically(path_, json::encode(document, true), 0600);
}

std::error_code UserDefaults::removeDomain() const {
    if (!usable_) return {};
    std::lock_guard lock(writeMutex_);
    if (std::remove(path_.c_str()) != 0 && errno != ENOENT) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace tolvin
