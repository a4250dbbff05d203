#pragma once

// A feed with every optional member present, for round trips and the writer's tests.

#include "feed/feed.h"

namespace tolvin::FeedSamples {

inline FeedSession session(const char* id, const char* temperature) {
    return {id,
            "tolvin",
            150000,
            temperature,
            0.5625,
            0.006,
            "2026-12-14T09:59:30.250Z",
            2,
            FeedPromptState{"warming", 15, 17},
            FeedNudgeState{"warning", 42}};
}

inline Feed full() {
    Feed feed;
    feed.generatedAt = "2026-12-14T10:00:00.000Z";
    feed.odometer = {120.5, 30.25, 4.125, "2026-01-01T00:00:00Z"};
    feed.today.spentUsd = 12.345678;
    feed.today.avoidableUsd = 2.5;
    feed.today.turns = 42;
    feed.today.tokensByFamily = {{"fable", 0}, {"haiku", 10}, {"opus", 900000}, {"sonnet", 5}};
    feed.today.avoidableShare = 0.202501;
    feed.today.avoidableShareSplit = {0.1, 0.102501};
    feed.today.spentBasis = "windowed";
    feed.today.windowedComputedAt = "2026-12-14T09:58:00.000Z";
    feed.quota = {"2026-12-14T08:00:00.000Z", "resets 11am", "2026-12-14T11:00:00.000Z",
                  "disabled"};
    feed.sessions = {session("a", "warm"), session("b", "cold")};
    feed.zeroContextSessions = 3;
    feed.mediaLoopsActive = {{"a", "tolvin", 6, 0.75, 9000}};
    FeedWindow window{4.5,
                      12000,
                      "2026-12-14T06:00:00.000Z",
                      "resets 11am",
                      40.5,
                      900000,
                      FeedAuthoritativePct{91.5, "2026-12-14T09:50:00.000Z"},
                      true};
    feed.windows = {window, window, FeedWindow{1, 2, {}, {}, {}, {}, {}, {}},
                    FeedMonthWindow{80, 7, "2026-12-01T00:00:00.000Z", 1.5, 3}};
    feed.now = {4, 1234, FeedMacAiSessions{5, "past 7 days"},
                std::vector<FeedAgentsByModelEntry>{{"opus", 3}, {"pending", 1}}};
    feed.parserAlarm = true;
    feed.setupTax = FeedSetupTax{25000, 0.096759, 0.0075, "2026-12-14T09:00:00.000Z",
                                 FeedSetupTaxJump{10000, 15000}};
    feed.diagnostics = {FeedDiagnosticsEquality{true, -0.5, "2026-12-14T09:58:00.000Z", 12.0, 40},
                        FeedDiagnosticsPersist{2, 4096, 8192},
                        FeedDiagnosticsExclusions{{1, 0.5}, {2, 0.25}, {3, 0}, {0, 0}}};
    feed.sessionsAll = {session("a", "warm"), session("b", "cold"), session("c", "cold")};
    feed.ledger = FeedLedger{3.5, 2, 10.25};
    feed.unreadable = UnreadableEntries{1, 2, "/home/me/.claude/projects/-srv-backup"};
    return feed;
}

}  // namespace tolvin::FeedSamples
