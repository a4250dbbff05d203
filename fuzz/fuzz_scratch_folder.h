#pragma once

// A fuzzer's own temporary folder, made once with `subfolder` inside it and removed when the
// run exits, for targets that read what they are given from files.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tolvin::fuzzing {

// Kept for the whole run (never destroyed), so that the exit handler can still remove it.
inline const std::string& scratchFolder(const char* prefix, const char* subfolder) {
    static const std::string* const folder = [&] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::create_directories(pattern + "/" + subfolder);
        return new std::string(pattern);
    }();
    static const bool removeAtExit = std::atexit([] {
                                         std::error_code ec;
                                         std::filesystem::remove_all(*folder, ec);
                                     }) == 0;
    (void)removeAtExit;
    return *folder;
}

}  // namespace tolvin::fuzzing
