#pragma once

// Chats for the warming scheduler's tests: transcripts of 250-word user lines whose words name
// the chat ("alpha0 alpha1 ..."), a scripted model with a 200-word budget (so one line maps to
// one chunk), a private model lock file, and a way to hold one chat's pass inside the model
// until the test lets it go. What the passes did is read from the model's log and the files.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "closeout/engine/tier1_model_locks.h"
#include "closeout/store/closeout_store.h"
#include "daemon/signals/closeout_pace_store.h"
#include "daemon/warming/closeout_scheduler.h"
#include "support/home_file_system.h"
#include "support/scripted_runner.h"
#include "support/temp_dir.h"
#include "support/transcript_lines.h"

namespace tolvin::testing {

// Holds the first summarising call that names a chat until released.
struct PassHold {
    std::latch reached{1};
    std::latch released{1};
    std::atomic<bool> taken{false};
};

// Counts down when the model it was handed to is destroyed: the worker that owned it is gone.
struct DestructionSignal {
    explicit DestructionSignal(std::shared_ptr<std::latch> gone) : gone(std::move(gone)) {}
    ~DestructionSignal() { gone->count_down(); }
    std::shared_ptr<std::latch> gone;
};

class WarmingTest : public ::testing::Test {
  protected:
    static constexpr std::size_t kLineWords = 250;

    WarmingTest() {
        auto owned = std::make_unique<ScriptedRunner>();
        owned->context = 567;  // a 200-word budget
        runner = owned.get();
        runnerToHandOver = std::move(owned);
    }

    // The scheduler, owning the scripted model.
    std::unique_ptr<CloseoutScheduler> makeScheduler() {
        return std::make_unique<CloseoutScheduler>(
            std::move(runnerToHandOver), base,
            Tier1ModelLocks(Tier1Serializer::shared(), dir.str() + "/runtime/tier1.lock",
                            std::chrono::milliseconds(5)),
            fm);
    }

    static std::string words(const std::string& name, std::size_t count, std::size_t from = 0) {
        std::string text;
        for (std::size_t i = from; i < from + count; ++i) {
            text += (i > from ? " " : "") + name + std::to_string(i);
        }
        return text;
    }

    // A transcript of `lines` lines of 250 words named after the chat.
    std::string writeChat(const std::string& name, std::size_t lines = 1) const {
        std::vector<Json> json;
        for (std::size_t i = 0; i < lines; ++i) {
            json.push_back(userText(words(name, kLineWords, i * kLineWords)));
        }
        return dir.write("projects/" + name + ".jsonl", jsonl(json));
    }
    static void append(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
    }
    static std::int64_t size(const std::string& path) {
        return static_cast<std::int64_t>(std::filesystem::file_size(path));
    }

    // Makes the model hold the first summarising call of the chat until released.
    std::shared_ptr<PassHold> hold(const std::string& name) {
        auto held = std::make_shared<PassHold>();
        auto previous = runner->summarize;
        const std::string marker = name + "0";
        runner->summarize = [held, previous, marker](std::string_view text) {
            if (text.find(marker) != std::string_view::npos && !held->taken.exchange(true)) {
                held->reached.count_down();
                held->released.wait();
            }
            return previous(text);
        };
        return held;
    }

    // The chats in the order the model summarised them.
    std::vector<std::string> passOrder(const std::vector<std::string>& names) const {
        std::vector<std::string> order;
        for (const std::string& call : runner->calls) {
            if (!call.starts_with("summarize: ")) continue;
            for (const std::string& name : names) {
                if (call.find(name + "0") == std::string::npos) continue;
                if (order.empty() || order.back() != name) order.push_back(name);
            }
        }
        return order;
    }

    std::optional<CloseoutStoreState> store(const std::string& name) const {
        return CloseoutStore::loadReadOnly(name, base, fm);
    }
    std::size_t paceMeasurements() const { return CloseoutPaceStore::load(base).size(); }

    TempDir dir;
    HomeFileSystem fm{dir.str() + "/home"};
    std::string base = dir.str() + "/closeout";
    ScriptedRunner* runner = nullptr;  // owned by the scheduler once made
    std::unique_ptr<ScriptedRunner> runnerToHandOver;
};

}  // namespace tolvin::testing
