#pragma once

// What a cloud closeout run is asked to close, and the proof that a user asked for it.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

// Only the desk's handler of a user's click obtains one; a dispatch without it launches
// nothing.
class ExplicitUserAction {
  public:
    static ExplicitUserAction sanctionByUserClick() { return ExplicitUserAction(); }
    bool operator==(const ExplicitUserAction&) const = default;

  private:
    ExplicitUserAction() = default;
};

struct CloudPacket {
    std::string sessionId;
    std::string transcriptPath;  // the chat's main transcript; must be absolute
    std::string repoRoot;  // an existing folder given as an absolute path; the tool runs there
    // Offset up to which the chat is already summarised on this machine; the model reads from
    // there on.
    std::optional<std::int64_t> spanStartByte = std::nullopt;
    // The summary of the transcript before spanStartByte, handed over as already verified.
    std::optional<std::string> prebakedDigest = std::nullopt;
    bool operator==(const CloudPacket&) const = default;
};

struct ValidatedCloudPacket {
    std::string sessionId;
    std::string transcriptPath;       // standardised, symbolic links resolved
    std::string transcriptDirectory;  // the folder of that resolved path
    std::string repoRoot;             // as given
    std::optional<std::int64_t> spanStartByte = std::nullopt;
    std::optional<std::string> prebakedDigest = std::nullopt;
    bool operator==(const ValidatedCloudPacket&) const = default;
};

}  // namespace tolvin
