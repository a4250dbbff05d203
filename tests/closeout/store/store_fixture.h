#pragma once

// A closeout store base in a temporary folder, the machine's file system, and a fixed clock
// for the names that unreadable stores are set aside under.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "base/files/file_system.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class StoreBaseFixture : public ::testing::Test {
  protected:
    TempDir dir;
    std::string base = dir.str() + "/Tolvin/closeout";
    const FileSystem& fm = RealFileSystem::shared();
    static constexpr std::int64_t kNow = 1767225600;

    std::filesystem::path chatFolder(const std::string& id) const {
        return std::filesystem::path(base) / id;
    }
    // The name a chat's folder is first set aside under at `seconds`.
    static std::string asideName(const std::string& id, std::int64_t seconds = kNow) {
        return id + ".unreadable-" + std::to_string(seconds);
    }
};

}  // namespace tolvin::testing
