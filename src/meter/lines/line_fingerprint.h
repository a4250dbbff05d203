#pragma once

// One number for a run of lines as a reader handed them out: runs that hand out the same texts
// at the same line numbers (and the same number of lines) get the same number, up to a hash
// collision. It is what tells that the lines behind kept digests are still there, whatever
// bytes changed where: reading a file's first bytes again and comparing the numbers costs a
// fraction of decoding them. A run's number and the next run's give the number of both.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvin {

class LineFingerprint {
  public:
    // A line at `lineNumber` (from 1 within the run, rising); nothing for a line that was read
    // past rather than held.
    void add(std::optional<std::string_view> text, std::int64_t lineNumber);
    std::uint64_t value() const { return value_; }

    // The number of a run of `firstLines` lines followed by another run.
    static std::uint64_t join(std::uint64_t first, std::int64_t firstLines, std::uint64_t second);
    // The number of a whole run of `lines` lines, its end included: a run with blank lines
    // added at its end differs.
    static std::uint64_t sealed(std::uint64_t value, std::int64_t lines);
    // The sealed number of runs that follow one another, each a pointer to something with the
    // run's `fingerprint` and `lineCount`.
    template <typename Runs>
    static std::uint64_t sealedOfRuns(const Runs& runs) {
        std::uint64_t value = 0;
        std::int64_t lines = 0;
        for (const auto& run : runs) {
            value = join(value, lines, run->fingerprint);
            lines += run->lineCount;
        }
        return sealed(value, lines);
    }

  private:
    std::uint64_t value_ = 0;
    std::uint64_t power_ = 1;  // the base to the power `powerAt_`
    std::int64_t powerAt_ = 0;
};

}  // namespace tolvin
