/*
 * Keeps settings in one JSON file per domain. Nothing is cached: the typed getters go through
 * value(), which reads and parses the file again on every call, while set and remove load the
 * whole object, change one key and replace the file.
 */
#include "base/user_defaults.h"

#include <cerrno>
#include <cstdio>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/file_system.h"
#include "base/path_component.h"
#include "base/whole_file.h"

namespace tolvin {

// Shared by all instances, since two of them can name the same file.
std::mutex UserDefaults::writeMutex_;

// path_ and usable_ are built from domain_ because the parameter has been moved from by then;
// domain_ must therefore stay declared before them.
UserDefaults::UserDefaults(std::string folder, std::string domain)
    : domain_(std::move(domain)),
      path_(joinPath(folder, domain_ + ".json")),
      usable_(isSafePathComponent(domain_)) {}

std::string UserDefaults::defaultsFolder() {
    return joinPath(AppPaths::configHome(), "tolvin/defaults");
}

UserDefaults UserDefaults::standard() {
    return UserDefaults(defaultsFolder(), kStandardDomain);
}

UserDefaults UserDefaults::suite(const std::string& domain) {
    return UserDefaults(defaultsFolder(), domain);
}

// An unusable domain, an unreadable file, malformed JSON and a document such as [1] all come back
// as an empty object, so callers can look up or insert without checking.
json::Json UserDefaults::loadObject() const {
    if (!usable_) return json::Json::object();
    const auto text = readWholeFile(path_);
    if (!text) return json::Json::object();
    try {
        json::Json document = json::parse(*text);
        if (document.is_object()) return document;
    } catch (const json::DecodeError&) {
    }
    return json::Json::object();
}

std::optional<json::Json> UserDefaults::value(const std::string& key) const {
    const json::Json document = loadObject();
    const auto found = document.find(key);
    // A stored null reads the same as a missing key.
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

void UserDefaults::set(const std::string& key, const json::Json& value) const {
    if (!usable_) {
        throw std::system_error(EINVAL, std::generic_category(), "bad defaults domain " + domain_);
    }
    // Taken before the load: if two threads set different keys from the same old document, the
    // later write would drop the earlier key.
    std::lock_guard lock(writeMutex_);
    json::Json document = loadObject();
    document[key] = value;
    writeFileAtomically(path_, json::encode(document, true), 0600);
}

void UserDefaults::remove(const std::string& key) const {
    if (!usable_) return;
    std::lock_guard lock(writeMutex_);
    json::Json document = loadObject();
    // An absent key leaves the file untouched.
    if (document.erase(key) == 0) return;
    writeFileAtomically(path_, json::encode(document, true), 0600);
}

std::error_code UserDefaults::removeDomain() const {
    if (!usable_) return {};
    std::lock_guard lock(writeMutex_);
    // A file that is already gone counts as removed.
    if (std::remove(path_.c_str()) != 0 && errno != ENOENT) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace tolvin
