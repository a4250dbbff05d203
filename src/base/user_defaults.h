#pragma once

// The user's defaults: one JSON object per defaults domain, in
// "<config>/tolvin/defaults/<domain>.json", so that a Boolean and the text "false" stay
// different. This side only reads; a key is looked up with its expected type and anything
// else (missing, null, another type) reads as not set.

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_system.h"
#include "base/json_doc.h"

namespace tolvin {

class UserDefaultsDomain {
  public:
    // The domain that holds the plan, billing-day and settings keys.
    static constexpr const char* kStandardDomain = "com.quenwick.tolvin";

    // "$XDG_CONFIG_HOME/tolvin/defaults" when XDG_CONFIG_HOME is an absolute path (a relative
    // one is ignored, as the base-directory rules say), else "<home>/.config/tolvin/defaults".
    static std::string folder(const char* xdgConfigHome, const std::string& home);
    static std::string domainPath(const std::string& folder, const std::string& domain);

    // Reads one domain's file. A missing file is an empty domain; a file that is not a strict
    // JSON object reads as empty as well, and `problem()` says why.
    static UserDefaultsDomain load(const std::string& path,
                                   const FileSystem& fm = RealFileSystem::shared());
    // The standard domain of this process's user.
    static UserDefaultsDomain standard();

    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    // Empty unless the file exists and could not be used.
    const std::string& problem() const { return problem_; }

  private:
    json::Json values_ = json::Json::object();
    std::string problem_;
};

}  // namespace tolvin
