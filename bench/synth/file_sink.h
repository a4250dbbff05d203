#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvin::bench {

// A file written front to back through a 1 MiB buffer. Failures throw std::runtime_error
// naming the file.
class FileSink {
  public:
    explicit FileSink(const std::filesystem::path& path);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(std::string_view bytes);
    // Flushes and closes, reporting any failure; the destructor does the same silently.
    void finish();
    std::uint64_t bytesWritten() const { return written_; }

  private:
    void flush();

    std::filesystem::path path_;
    int fd_ = -1;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

}  // namespace tolvin::bench
