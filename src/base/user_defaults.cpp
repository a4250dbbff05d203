#include "base/user_defaults.h"

#include <cstdlib>
#include <filesystem>

namespace tolvin {

std::string UserDefaultsDomain::folder(const char* xdgConfigHome, const std::string& home) {
    const bool usable = xdgConfigHome != nullptr && xdgConfigHome[0] == '/';
    const std::filesystem::path config =
        usable ? std::filesystem::path(xdgConfigHome) : std::filesystem::path(home) / ".config";
    return (config / "tolvin" / "defaults").string();
}

std::string UserDefaultsDomain::domainPath(const std::string& folder, const std::string& domain) {
    return (std::filesystem::path(folder) / (domain + ".json")).string();
}

UserDefaultsDomain UserDefaultsDomain::load(const std::string& path, const FileSystem& fm) {
    UserDefaultsDomain domain;
    if (!fm.exists(path)) return domain;
    const std::optional<std::string> bytes = fm.readFile(path);
    if (!bytes) {
        domain.problem_ = "cannot read " + path;
        return domain;
    }
    try {
        json::Json values = json::parse(*bytes);
        json::expectObject(values, "defaults");
        domain.values_ = std::move(values);
    } catch (const json::DecodeError& error) {
        domain.problem_ = path + " is not a JSON object of defaults: " + error.what();
    }
    return domain;
}

UserDefaultsDomain UserDefaultsDomain::standard() {
    const RealFileSystem& fm = RealFileSystem::shared();
    return load(
        domainPath(folder(std::getenv("XDG_CONFIG_HOME"), fm.homeDirectory()), kStandardDomain),
        fm);
}

std::optional<std::string> UserDefaultsDomain::string(const std::string& key) const {
    try {
        return json::optionalString(values_, key.c_str());
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> UserDefaultsDomain::integer(const std::string& key) const {
    try {
        return json::optionalInt(values_, key.c_str());
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace tolvin
