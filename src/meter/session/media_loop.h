#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/json/json_doc.h"
#include "meter/lines/timestamp_texts.h"

namespace tolvin {

// The images of one user line.
struct ImageRead {
    std::int64_t imageCount = 0;
    std::int64_t imageTokens = 0;
    double usd = 0;                         // 0 until the next turn opens
    std::optional<std::int64_t> entryTurn;  // the turn the images were priced at
};

// One processed user line of a session, with or without images. A chat can have a million of
// these, so the line's texts are not copied: the timestamp is a key into the session's
// timestamp texts and the file an index into its files.
struct MediaEvent {
    static constexpr std::uint32_t kNoImages = std::numeric_limits<std::uint32_t>::max();

    TimestampTexts::Key timestamp = 0;
    std::uint32_t file = 0;
    std::uint32_t imageRead = kNoImages;  // index into the session's image reads
    std::int64_t lineNumber = 0;

    bool hasImage() const { return imageRead != kNoImages; }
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
