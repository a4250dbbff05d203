/*
 * Checks the one line that tells the user the computer's chip, memory and local model, built from
 * a manifest whose memory and model fields are changed between calls.
 */
#include "app/shell/onboarding_copy.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvin::shellapp {
namespace {

TEST(OnboardingCopy, CapabilityLineRoundsMemoryToTheNearestWholeGigabyte) {
    CapabilityManifest manifest;
    manifest.chip = "AMD Ryzen 7 7840U";
    manifest.apple_intelligence = "available";
    struct Case {
        double memory;
        const char* line;
    };
    // 17.9 rounds up to 18, and the half in 15.5 goes to 16. A memory that is not a finite number
    // drops out together with its " . " separator, so no empty part is left in the line.
    const Case cases[] = {
        {17.9, "your computer: AMD Ryzen 7 7840U . 18GB . the local model available"},
        {16.0, "your computer: AMD Ryzen 7 7840U . 16GB . the local model available"},
        {15.5, "your computer: AMD Ryzen 7 7840U . 16GB . the local model available"},
        {std::numeric_limits<double>::quiet_NaN(),
         "your computer: AMD Ryzen 7 7840U . the local model available"},
        {std::numeric_limits<double>::infinity(),
         "your computer: AMD Ryzen 7 7840U . the local model available"},
    };
    for (const auto& c : cases) {
        manifest.memory_gb = c.memory;
        EXPECT_EQ(OnboardingCopy::capabilityLine(manifest), c.line) << c.memory;
    }
    manifest.memory_gb = 8;
    manifest.apple_intelligence = "unavailable";
    EXPECT_EQ(OnboardingCopy::capabilityLine(manifest),
              "your computer: AMD Ryzen 7 7840U . 8GB . the local model unavailable");
}

}  // namespace
}  // namespace tolvin::shellapp
