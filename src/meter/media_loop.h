#pragma once

#include "base/json_doc.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvin {

// One processed user line of a session, with or without images.
struct MediaEvent {
    bool hasImage = false;
    std::int64_t imageCount = 0;
    std::int64_t imageTokens = 0;
    double usd = 0;                      // 0 until the next turn opens
    std::optional<std::int64_t> entryTurn;  // the turn the images were priced at
    std::string timestamp;               // empty when the line had none
    std::string filePath;
    std::int64_t lineNumber = 0;
};

// One run of five or more image reads close together: a review loop.
struct MediaLoopCandidate {
    std::string sessionId;  // whole session id
    std::string project;
    std::int64_t images = 0;
    double usd = 0;  // kept after each turn's cap
    double rawUsd = 0;
    std::string firstTimestamp;
    std::string lastTimestamp;
    std::int64_t fileCount = 0;
    bool operator==(const MediaLoopCandidate&) const = default;
};

// The external form of a review loop; all eight keys are always written and required.
struct MediaLoopDetailRecord {
    std::string sessionId;
    std::string project;
    std::int64_t images = 0;
    double raw_usd = 0;
    double kept_usd = 0;
    std::string first_image_timestamp;
    std::string last_image_timestamp;
    std::int64_t file_count = 0;
    bool operator==(const MediaLoopDetailRecord&) const = default;
};

json::Json toJson(const MediaLoopDetailRecord& record);
MediaLoopDetailRecord mediaLoopDetailRecordFromJson(const json::Json& object);

}  // namespace tolvin
