#include "base/processes/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// A process group as a left run leaves it: a leader, and a member that ignores SIGTERM and
// answers every byte written to it while it lives. Made with fork alone, so the children call
// only what is safe after a fork.
class LeftGroup {
  public:
    explicit LeftGroup(bool leaderIgnoresTerm) {
        if (::pipe(ask_) != 0 || ::pipe(answer_) != 0) return;
        leader_ = ::fork();
        if (leader_ == 0) runLeader(leaderIgnoresTerm);
        if (leader_ < 0) return;
        ::setpgid(leader_, leader_);
        ::close(answer_[1]);
        answer_[1] = -1;
        if (::read(answer_[0], &member_, sizeof member_) != sizeof member_) member_ = -1;
    }
    ~LeftGroup() {
        if (member_ > 0) ::kill(member_, SIGKILL);
        if (leader_ > 0) {
            ::kill(leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
        for (int fd : {ask_[0], ask_[1], answer_[0], answer_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    LeftGroup(const LeftGroup&) = delete;
    LeftGroup& operator=(const LeftGroup&) = delete;

    pid_t leader() const { return leader_; }
    pid_t member() const { return member_; }

    // Whether the member still answers. Once it is dead no one holds the answer's writing end
    // (the leader is dead too in every case asked), and the read ends at once.
    bool memberAnswers() const {
        const char byte = 'x';
        if (::write(ask_[1], &byte, 1) != 1) return false;
        char reply = 0;
        return ::read(answer_[0], &reply, 1) == 1;
    }

  private:
    [[noreturn]] void runLeader(bool ignoresTerm) {
        ::setpgid(0, 0);
        if (ignoresTerm) ::signal(SIGTERM, SIG_IGN);
        if (::fork() == 0) runMember();
        for (;;) ::pause();
    }

    [[noreturn]] void runMember() {
        ::signal(SIGTERM, SIG_IGN);
        const pid_t self = ::getpid();
        if (::write(answer_[1], &self, sizeof self) != sizeof self) ::_exit(1);
        char byte = 0;
        while (::read(ask_[0], &byte, 1) == 1) {
            if (::write(answer_[1], &byte, 1) != 1) ::_exit(1);
        }
        ::_exit(0);
    }

    int ask_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
    pid_t leader_ = -1;
    pid_t member_ = -1;
};

// The group is killed only while its leader is still the process it was: once the leader has
// ended, its id may lead another group, and a member that outlived it has had the SIGTERM only.
TEST(ProcessIdentityTest, EndsAGroupWithSigkillOnlyWhileItsLeaderLives) {
    struct Case {
        const char* name;
        bool leaderIgnoresTerm;
        std::chrono::milliseconds grace;
        bool memberLeft;
    };
    const Case cases[] = {
        {"the leader outlives the grace", true, 100ms, false},
        {"the leader ends on SIGTERM", false, 60s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeftGroup group(c.leaderIgnoresTerm);
        ASSERT_GT(group.leader(), 0);
        ASSERT_GT(group.member(), 0);
        const std::optional<std::uint64_t> ticks = process::startTicks(group.leader());
        ASSERT_TRUE(ticks);
        EXPECT_TRUE(process::endGroupOfSameProcess(group.leader(), *ticks, c.grace));
        EXPECT_EQ(group.memberAnswers(), c.memberLeft);
    }
}

}  // namespace
}  // namespace tolvin
