#include "base/processes/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string_view>
#include <thread>
#include <utility>

#include "base/processes/process_spawn.h"

namespace tolvin::process {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// While the child's input is written, SIGPIPE is blocked on this thread: a child that closes
// its input early must not end the caller. A SIGPIPE raised by our own write is then taken
// off the pending set so that it is not delivered once the old mask is back.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
    }
    ~SigpipeBlock() {
        if (brokePipe_ && !wasPending_) {
            timespec zero{};
            while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void noteBrokenPipe() { brokePipe_ = true; }

  private:
    sigset_t pipeSet_;
    sigset_t previous_;
    bool wasPending_ = false;
    bool brokePipe_ = false;
};

// Carries a stop raised from outside into the run: when it is first seen, the child's group is
// asked to end (SIGTERM) and the deadline comes forward to the end of the grace period, at
// which the group is killed like any child past its time.
class OutsideStop {
  public:
    OutsideStop(const Limits& limits, pid_t pid, Clock::time_point& deadline)
        : flag_(limits.stop), grace_(limits.stopGrace), pid_(pid), deadline_(deadline) {}

    void check() {
        if (flag_ == nullptr || asked_ || !flag_->load()) return;
        asked_ = true;
        ::kill(-pid_, SIGTERM);
        deadline_ = std::min(deadline_, Clock::now() + grace_);
    }

    // How long a wait may last before the flag is looked at again.
    std::chrono::milliseconds bound(std::chrono::milliseconds wait) const {
        constexpr std::chrono::milliseconds kLookEvery(50);
        return flag_ != nullptr && !asked_ ? std::min(wait, kLookEvery) : wait;
    }

  private:
    const std::atomic<bool>* flag_;
    std::chrono::milliseconds grace_;
    pid_t pid_;
    Clock::time_point& deadline_;
    bool asked_ = false;
};

// Drains both outputs and feeds the input until all three are done, the time limit passes or
// an output overflows the cap.
class Exchange {
  public:
    Exchange(const Spec& spec, Fd input, Fd output, Fd error, const Clock::time_point& deadline,
             SigpipeBlock& sigpipe, OutsideStop& stop)
        : spec_(spec),
          input_(std::move(input)),
          output_(std::move(output)),
          error_(std::move(error)),
          deadline_(deadline),
          sigpipe_(sigpipe),
          stop_(stop) {
        if (spec_.standardInput.empty()) input_.close();
    }

    // Returns the ending when the run must be stopped, nothing when all three streams ended.
    std::optional<Result::Ending> pump(Result& result) {
        while (input_.isOpen() || output_.isOpen() || error_.isOpen()) {
            stop_.check();
            auto now = Clock::now();
            if (now >= deadline_) return Result::Ending::timedOut;
            auto remaining =
                stop_.bound(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now)).count();
            int timeout = static_cast<int>(std::min<long long>(remaining, INT_MAX));

            std::array<pollfd, 3> fds{};
            nfds_t count = 0;
            auto watch = [&](const Fd& fd, short events) {
                if (fd.isOpen()) fds[count++] = pollfd{fd.get(), events, 0};
            };
            watch(input_, POLLOUT);
            watch(output_, POLLIN);
            watch(error_, POLLIN);
            int ready = ::poll(fds.data(), count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw StartError("could not watch the child's pipes: " + errorText(errno));
            }
            for (nfds_t i = 0; i < count; ++i) {
                if (fds[i].revents == 0) continue;
                if (fds[i].fd == input_.get()) {
                    feed();
                } else if (fds[i].fd == output_.get()) {
                    if (!drain(output_, result.standardOutput))
                        return Result::Ending::outputCapExceeded;
                } else if (fds[i].fd == error_.get()) {
                    if (!drain(error_, result.standardError))
                        return Result::Ending::outputCapExceeded;
                }
            }
        }
        return std::nullopt;
    }

  private:
    void feed() {
        std::string_view rest = std::string_view(spec_.standardInput).substr(written_);
        ssize_t n = ::write(input_.get(), rest.data(), std::min<std::size_t>(rest.size(), 1 << 16));
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            if (written_ == spec_.standardInput.size()) input_.close();
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // The child will not read the rest; its own exit status tells what went wrong.
        if (n < 0 && errno == EPIPE) sigpipe_.noteBrokenPipe();
        input_.close();
    }

    // False when the output went past the cap.
    bool drain(Fd& fd, std::string& sink) {
        std::array<char, 1 << 15> buffer;
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            std::size_t room =
                spec_.limits.maxOutputBytes - std::min(sink.size(), spec_.limits.maxOutputBytes);
            sink.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
            return static_cast<std::size_t>(n) <= room;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        fd.close();  // end of file, or a read error: what was read stands as the output
        return true;
    }

    const Spec& spec_;
    Fd input_;
    Fd output_;
    Fd error_;
    const Clock::time_point& deadline_;
    SigpipeBlock& sigpipe_;
    OutsideStop& stop_;
    std::size_t written_ = 0;
};

void stopGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

int waitBlocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// The child closed its outputs; it normally exits at the same moment, but one that lingers is
// still held to the deadline. Nothing when the deadline passed first.
std::optional<int> waitUntil(pid_t pid, const Clock::time_point& deadline, OutsideStop& stop) {
    auto pause = std::chrono::milliseconds(1);
    while (true) {
        stop.check();
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return -1;  // reaped elsewhere (SIGCHLD ignored): the status is lost
        auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = stop.bound(std::min(pause * 2, std::chrono::milliseconds(50)));
    }
}

void describeStatus(int status, Result& result) {
    if (status >= 0 && WIFSIGNALED(status)) {
        result.ending = Result::Ending::signaled;
        result.status = WTERMSIG(status);
    } else {
        result.ending = Result::Ending::exited;
        result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

}  // namespace

Result run(const Spec& spec) {
    checkSpec(spec);
    // A century stands for "no limit" without overflowing the clock's arithmetic.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 100);
    auto deadline = Clock::now() + std::min(spec.limits.timeLimit, kLongest);
    Pipe input = makePipe();
    Pipe output = makePipe();
    Pipe error = makePipe();
    makeNonBlocking(input.write);
    makeNonBlocking(output.read);
    makeNonBlocking(error.read);

    SigpipeBlock sigpipe;
    pid_t pid = spawnChild(spec, input.read, output.write, error.write);
    input.read.close();
    output.write.close();
    error.write.close();

    Result result;
    std::optional<Result::Ending> stopped;
    OutsideStop outsideStop(spec.limits, pid, deadline);
    try {
        if (spec.onStarted) spec.onStarted(pid);
        Exchange exchange(spec, std::move(input.write), std::move(output.read),
                          std::move(error.read), deadline, sigpipe, outsideStop);
        stopped = exchange.pump(result);
    } catch (...) {
        stopGroup(pid);
        waitBlocking(pid);
        throw;
    }
    if (!stopped) {
        if (std::optional<int> status = waitUntil(pid, deadline, outsideStop)) {
            describeStatus(*status, result);
            return result;
        }
        stopped = Result::Ending::timedOut;
    }
    stopGroup(pid);
    waitBlocking(pid);
    result.ending = *stopped;
    result.status = 0;
    return result;
}

std::optional<std::string> outputOnSuccess(const Spec& spec) {
    Result result;
    try {
        result = run(spec);
    } catch (const StartError&) {
        return std::nullopt;
    }
    if (result.ending != Result::Ending::exited || result.status != 0) return std::nullopt;
    return std::move(result.standardOutput);
}

}  // namespace tolvin::process
