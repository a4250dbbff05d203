#pragma once

// A file opened for reading by path, closed with the object: for tests of readers that take a
// descriptor.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tolvin::testing {

class OpenFile {
  public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace tolvin::testing
