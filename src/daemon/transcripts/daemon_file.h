#pragma once

#include <string>

namespace tolvin {

// One discovered transcript.
struct DaemonFile {
    std::string path;            // full path of the ".jsonl" file
    std::string sessionId;       // main: file name less ".jsonl"; sub-agent: the owning chat's
    std::string projectDirPath;  // root joined with the project folder's name
    bool isSubagent = false;

    bool operator==(const DaemonFile&) const = default;
};

}  // namespace tolvin
