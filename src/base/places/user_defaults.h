#pragma once

// The user defaults: small typed settings kept between runs, one JSON object per domain in
// "$XDG_CONFIG_HOME/tolvin/defaults/<domain>.json". Values keep their JSON type, so a Boolean
// and the text "false" stay different, and readers ask for the type they expect: a value of
// another type reads as absent. Every read looks at the file afresh (another process may have
// changed it), but reads and decodes it only once per version of it, however many keys are
// asked, and never past the cap of an outside document; every change rewrites the whole file
// atomically with mode 0600.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/files/file_system.h"
#include "base/json/json_doc.h"

namespace tolvin {

class UserDefaults {
  public:
    // The application's own domain, where the plan, billing-day and settings keys live.
    static constexpr const char* kStandardDomain = "com.quenwick.tolvin";
    // Where a build run from its build folder keeps its window frames apart.
    static constexpr const char* kDevDomain = "com.quenwick.tolvin.dev";

    // `domain` must be a single safe path component; another name gives a store that reads
    // nothing and refuses every change. The file is read through `fs`.
    UserDefaults(std::string folder, std::string domain,
                 const FileSystem& fs = RealFileSystem::shared());

    // "<config home>/tolvin/defaults": the config home is XDG_CONFIG_HOME when that is an
    // absolute path (a relative one is ignored), else "<home>/.config".
    static std::string defaultsFolder(const char* xdgConfigHome, const std::string& home);
    static std::string defaultsFolder();
    static UserDefaults standard();
    static UserDefaults suite(const std::string& domain);

    const std::string& domain() const { return domain_; }
    const std::string& path() const { return path_; }

    // The stored value, of any type; nothing when absent or null, when the file is missing or
    // does not decode as a strict JSON object.
    std::optional<json::Json> value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    // A signed 64-bit integer (a whole-valued number such as 12.0 counts; a fraction, a
    // Boolean or a text does not).
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    // Why the domain's file reads as empty although it exists (it cannot be read, or is not a
    // JSON object); empty when the file is missing or usable.
    std::string problem() const;

    // Stores or removes one key, keeping the others. A file that does not decode is replaced;
    // one that exists but cannot be read is left alone (its keys would be lost). Throws
    // std::system_error when the file cannot be read or written, json::EncodeError for a value
    // that has no JSON form.
    void set(const std::string& key, const json::Json& value) const;
    void remove(const std::string& key) const;
    // Removes the whole domain; a missing file is no error.
    std::error_code removeDomain() const;

  private:
    struct Loaded {
        json::Json object = json::Json::object();
        std::string problem;
        bool unreadable = false;
    };
    // The current object, for a change; throws when an existing file cannot be read.
    json::Json loadForChange() const;
    // The file as last decoded while it stays the same version.
    Loaded load() const;
    // The file as it is now.
    Loaded read() const;

    std::string domain_;
    std::string path_;
    bool usable_;
    const FileSystem* fs_;
    // Changes read, modify and write the file; one process's changes go one at a time.
    static std::mutex writeMutex_;
};

}  // namespace tolvin
