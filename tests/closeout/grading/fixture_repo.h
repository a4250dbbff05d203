#pragma once

// A small repository and home folder in a temporary folder, with a file-system seam whose home
// is that folder. Texts may name the two places as "{root}" and "{home}".

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/home_file_system.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

class FixtureRepo {
  public:
    // Files are relative paths below the repository; a name ending in "/" is a folder.
    FixtureRepo(std::initializer_list<const char*> repoFiles,
                std::initializer_list<const char*> homeFiles = {})
        : fm_(dir_.str() + "/home") {
        std::filesystem::create_directories(root());
        std::filesystem::create_directories(home());
        for (const char* file : repoFiles) add("repo/", file);
        for (const char* file : homeFiles) add("home/", file);
    }

    std::string root() const { return dir_.str() + "/repo"; }
    std::string home() const { return dir_.str() + "/home"; }
    std::string outside() const { return dir_.str(); }
    const HomeFileSystem& fm() const { return fm_; }

    std::string expand(std::string text) const {
        replaceAll(text, "{root}", root());
        replaceAll(text, "{home}", home());
        return text;
    }

    void write(const std::string& relativePath, const std::string& contents) const {
        dir_.write(relativePath, contents);
    }

  private:
    void add(const std::string& base, const std::string& file) const {
        if (file.ends_with('/')) {
            std::filesystem::create_directories(dir_.path() / (base + file));
        } else {
            dir_.write(base + file, "x");
        }
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    TempDir dir_;
    HomeFileSystem fm_;
};

}  // namespace tolvin::testing
