#include "daemon/loop/left_out_what_was_read.h"

#include <string_view>
#include <unordered_set>

namespace tolvin::Daemon {

std::vector<std::string> transcriptsReadBefore(const PersistedState& state) {
    std::vector<std::string> paths;
    paths.reserve(state.fileOffsets.size());
    for (const auto& [path, offset] : state.fileOffsets) paths.push_back(path);
    return paths;
}

bool leftOutWhatWasRead(const std::vector<std::string>& readBefore, const Odometer::Bundle& pass,
                        const PathProbe& probe) {
    if (!pass.parts) return true;
    std::unordered_set<std::string_view> read;
    read.reserve(pass.parts->parts.size());
    for (const TranscriptPart& part : pass.parts->parts) read.insert(part.path);
    for (const std::string& path : readBefore) {
        if (read.contains(path)) continue;
        if (probe(path).kind != PathLook::Kind::missing) return true;
    }
    return false;
}

}  // namespace tolvin::Daemon
