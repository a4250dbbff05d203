/*
 * Checks that a verdict survives being written as JSON and read back, and that decoding is strict
 * about what it needs. A sample verdict is encoded, then compared after decoding or damaged one
 * key at a time. Grounding and a check's void flag may be absent; the other keys tested must be
 * there and have the right type.
 */
#include <gtest/gtest.h>

#include "closeout/grading/checks.h"
#include "closeout/grading/grading_keys.h"
#include "closeout/grading/printers.h"

namespace tolvin {
namespace {

namespace keys = closeout_keys::verdict;
namespace result_keys = closeout_keys::check_result;

// C2 is void so that a true flag takes part in the round trip. Grounding and the disclosure are
// left at their defaults, and overallPass is set by hand, not worked out from the checks.
Checks::Verdict sampleVerdict() {
    Checks::Verdict verdict;
    verdict.c1 = {"C1", true, "1 path(s) checked, all exist under root /r", false};
    verdict.c2 = {"C2", false, "void: none", true};
    verdict.c3 = {"C3", false, "missing: NEXT", false};
    verdict.c4 = {"C4", true, "200 words", false};
    verdict.overallPass = false;
    return verdict;
}

TEST(VerdictJsonTest, RoundTripsWithAndWithoutGrounding) {
    Checks::Verdict bare = sampleVerdict();
    EXPECT_EQ(bare.disclosure,
              "pass rates are floors on shape and recall, necessary not sufficient; qualitative "
              "sampling is X4's job");
    json::Json encoded = Checks::toJson(bare);
    // Without grounding the key is absent, not null.
    EXPECT_FALSE(encoded.contains(keys::kGrounding));
    EXPECT_EQ(Checks::verdictFromJson(json::parse(json::encode(encoded, true))), bare);

    Checks::Verdict grounded = bare;
    grounded.grounding =
        Grounding::Result{"GROUNDING", {{"x.ts", "/r/x.ts", false}},        {}, false,
                          false,       "1/1 missing citation(s) UNGROUNDED"};
    EXPECT_EQ(Checks::verdictFromJson(Checks::toJson(grounded)), grounded);
    // Equality must take grounding into account, or the comparison above could not notice its
    // loss.
    EXPECT_NE(grounded, bare);
}

TEST(VerdictJsonTest, DecodingRequiresEveryKeyButGroundingAndVoid) {
    json::Json encoded = Checks::toJson(sampleVerdict());
    for (const char* key :
         {keys::kC1, keys::kC2, keys::kC3, keys::kC4, keys::kOverallPass, keys::kDisclosure}) {
        json::Json incomplete = encoded;
        incomplete.erase(key);
        EXPECT_THROW(Checks::verdictFromJson(incomplete), json::DecodeError) << key;
    }
    for (const char* key : {result_keys::kName, result_keys::kPass, result_keys::kDetail}) {
        json::Json incomplete = encoded;
        incomplete[keys::kC3].erase(key);
        EXPECT_THROW(Checks::verdictFromJson(incomplete), json::DecodeError) << key;
    }
    json::Json withoutVoid = encoded;
    withoutVoid[keys::kC2].erase(result_keys::kVoid);
    // The sample's C2 was void, so reading false here shows that a missing flag falls back to
    // false.
    EXPECT_FALSE(Checks::verdictFromJson(withoutVoid).c2.isVoid);

    json::Json wrongType = encoded;
    // The number 1 is not accepted as true.
    wrongType[keys::kOverallPass] = 1;
    EXPECT_THROW(Checks::verdictFromJson(wrongType), json::DecodeError);
    json::Json badGrounding = encoded;
    // A grounding that is present must be complete; an empty object is an error and not the same
    // as no grounding.
    badGrounding[keys::kGrounding] = json::Json::object();
    EXPECT_THROW(Checks::verdictFromJson(badGrounding), json::DecodeError);
}

}  // namespace
}  // namespace tolvin
