/*
 * Checks the JSON form of a dispatch record from both sides. A table of hand-written objects fixes
 * what the decoder accepts and what it refuses with a DecodeError, and a filled record is then
 * encoded to text, parsed and decoded again to show that nothing is lost.
 */
#include "closeout/store/cloud_dispatch_record.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(CloudDispatchRecordTest, DecodesTheRequiredKeysStrictlyAndTheOptionalOnesLeniently) {
    // Left without its outer braces so that a case can append further keys before closing the
    // object.
    const std::string required =
        R"("requestedModel":"claude-haiku-4-5","timestamp":797000000,"cwd":"/r","dispatchFailed":false)";
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
    };
    const Case cases[] = {
        {"required keys only", "{" + required + "}", true},
        {"optional keys null, unknown keys",
         "{" + required +
             R"(,"sessionId":null,"endTime":null,"rawStdout":null,"reconstructed":null,"counterfactualResumeUsd":null,"extra":[1]})",
         true},
        {"requestedModel missing", R"({"timestamp":1,"cwd":"/r","dispatchFailed":false})", false},
        {"timestamp missing", R"({"requestedModel":"m","cwd":"/r","dispatchFailed":false})", false},
        {"cwd missing", R"({"requestedModel":"m","timestamp":1,"dispatchFailed":false})", false},
        {"dispatchFailed missing", R"({"requestedModel":"m","timestamp":1,"cwd":"/r"})", false},
        {"dispatchFailed as text",
         R"({"requestedModel":"m","timestamp":1,"cwd":"/r","dispatchFailed":"false"})", false},
        {"timestamp as Boolean",
         R"({"requestedModel":"m","timestamp":true,"cwd":"/r","dispatchFailed":false})", false},
        {"reconstructed as number", "{" + required + R"(,"reconstructed":1})", false},
        {"counterfactual as text", "{" + required + R"(,"counterfactualResumeUsd":"1.5"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside EXPECT_THROW, so malformed text in a case fails the test instead of
        // passing as a refused record.
        json::Json value = json::parse(c.json);
        if (c.decodes) {
            CloudDispatchRecord record = cloudDispatchRecordFromJson(value);
            // Holds only because each decoding case is built from `required`; one with its own
            // timestamp would fail here.
            EXPECT_EQ(record.timestamp, 797000000.0);
            EXPECT_EQ(record.sessionId, std::nullopt);
            // In the second case ten keys go in and four come out: the five nulls and the unknown
            // "extra" are not written back.
            EXPECT_EQ(toJson(record).size(), 4u) << "absent fields are left out";
        } else {
            EXPECT_THROW(cloudDispatchRecordFromJson(value), json::DecodeError);
        }
    }
}

TEST(CloudDispatchRecordTest, EveryFieldSurvivesTheRoundTrip) {
    // Each optional is given a value, including a false `reconstructed`, which must still be
    // written because it is present. The fractions show that times keep their part-seconds.
    CloudDispatchRecord record{"run-9", "claude-opus-5", 797000000.125, "/repo/", true, 797000061.5,
                               "{}",    "exit 1",        false,         0.42};
    json::Json encoded = toJson(record);
    // Four required keys plus the six optional ones set above.
    EXPECT_EQ(encoded.size(), 10u);
    EXPECT_EQ(cloudDispatchRecordFromJson(json::parse(json::encode(encoded, false))), record);
}

}  // namespace
}  // namespace tolvin
