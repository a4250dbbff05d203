#include "meter/session/media_loop.h"

#include "meter/receipt/receipt_keys.h"

namespace tolvin {

namespace k = receipt_keys;

json::Json toJson(const MediaLoopDetailRecord& record) {
    return json::Json{{k::kSessionId, record.sessionId},
                      {k::kProject, record.project},
                      {k::kImages, record.images},
                      {k::kRawUsd, record.raw_usd},
                      {k::kKeptUsd, record.kept_usd},
                      {k::kFirstImageTimestamp, record.first_image_timestamp},
                      {k::kLastImageTimestamp, record.last_image_timestamp},
                      {k::kFileCount, record.file_count}};
}

MediaLoopDetailRecord mediaLoopDetailRecordFromJson(const json::Json& object) {
    json::expectObject(object, "media loop detail record");
    return {json::requireString(object, k::kSessionId),
            json::requireString(object, k::kProject),
            json::requireInt(object, k::kImages),
            json::requireDouble(object, k::kRawUsd),
            json::requireDouble(object, k::kKeptUsd),
            json::requireString(object, k::kFirstImageTimestamp),
            json::requireString(object, k::kLastImageTimestamp),
            json::requireInt(object, k::kFileCount)};
}

}  // namespace tolvin
