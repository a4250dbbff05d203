#include "app/shell/config_file.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "app/shell/billing_day.h"
#include "app/shell/effective_plan.h"
#include "app/shell/paths.h"
#include "app/shell/plan.h"
#include "base/files/file_version_memo.h"
#include "base/log/failure_log.h"
#include "daemon/windows/billing_month.h"
#include "meter/receipt/receipt_file.h"

namespace tolvin::shellapp {
namespace {

constexpr mode_t kFileMode = 0600;

// What this process last wrote at each path, and the file that write made. The settings are
// written after every feed: a file still as this process left it, asked to hold the same
// bytes, is not written again, since a durable write once a second keeps the disk busy for
// nothing. A file removed, replaced or changed since (another inode, size or time) is written
// anew, as is every path once per run. The status-change time counts too: an edit in place of
// the same size can put the modification time back, never that one. The seam's identity leaves
// it out, so it is read from the file itself (a file only a fake seam holds has none).
class LastWrites {
  public:
    bool unchanged(const FileSystem& fs, const std::string& path, const std::string& bytes) {
        const auto found = written_.find(path);
        return found != written_.end() && found->second.bytes == bytes &&
               fs.identity(path) == found->second.file &&
               changeTime(path) == found->second.changed;
    }
    void wrote(const FileSystem& fs, const std::string& path, const std::string& bytes) {
        if (auto file = fs.identity(path)) {
            written_[path] = {bytes, *file, changeTime(path)};
        } else {
            written_.erase(path);
        }
    }

  private:
    using ChangeTime = std::optional<std::pair<std::int64_t, std::int64_t>>;
    static ChangeTime changeTime(const std::string& path) {
        const std::optional<FileVersion> version = readFileVersion(path);
        if (!version) return std::nullopt;
        return std::pair(version->changedSeconds, version->changedNanoseconds);
    }

    struct Written {
        std::string bytes;
        FileIdentity file;
        ChangeTime changed;
    };
    std::map<std::string, Written> written_;
};

// A failed write leaves the previous file in place; the next write tries again. `failures`
// names the file that was not written.
void writeQuietly(const FileSystem& fs, const std::string& path, const std::string& bytes,
                  FailureLog& failures) {
    static LastWrites lastWrites;
    // One write at a time, from the look at the last one to its record.
    static std::mutex writing;
    const std::lock_guard hold(writing);
    if (lastWrites.unchanged(fs, path, bytes)) return;
    try {
        fs.writeFileAtomically(path, bytes, kFileMode);
        lastWrites.wrote(fs, path, bytes);
        failures.succeeded();
    } catch (const std::system_error& error) {
        failures.failed(error);
    }
}

}  // namespace

namespace ConfigFile {

std::string encode(const TolvinConfig& config) {
    json::Json document = json::Json::object();
    document[ConfigKeys::kBillingDay] =
        config.billing_day ? json::Json(*config.billing_day) : json::Json(nullptr);
    document[ConfigKeys::kPlan] = config.plan ? json::Json(*config.plan) : json::Json(nullptr);
    return json::encode(document, true);
}

TolvinConfig decode(const std::string& text) {
    const json::Json document = json::parse(text);
    json::expectObject(document, "config");
    return {json::optionalString(document, ConfigKeys::kPlan),
            json::optionalInt(document, ConfigKeys::kBillingDay)};
}

std::string path(const std::optional<std::string>& baseDirectory) {
    // The engine's billing month reads the file where its own reader looks for it.
    if (!baseDirectory) return ::tolvin::TolvinConfig::defaultPath();
    return joinPath(*baseDirectory, ::tolvin::TolvinConfig::kFileName);
}

void write(const TolvinConfig& config, const FileSystem& fs,
           const std::optional<std::string>& baseDirectory) {
    Paths::ensureApplicationSupportDirectory(fs, baseDirectory);
    std::string bytes;
    try {
        bytes = encode(config);
    } catch (const json::EncodeError&) {
        return;
    }
    static FailureLog failures("settings not written");
    writeQuietly(fs, path(baseDirectory), bytes, failures);
}

TolvinConfig current(const UserDefaults& defaults, const ClaudeAccountInfo& account,
                     std::string_view timeZoneId) {
    const auto override = PlanPreference::load(defaults);
    auto day = BillingDayPreference::load(defaults);
    if (!day) day = InferredBillingDay::dayOfMonth(account.subscriptionCreatedAt, timeZoneId);
    const bool cash = EffectivePlan::isCashState(override, account);
    TolvinConfig config;
    config.plan = EffectivePlan::displayText(override, account.organizationRateLimitTier, cash);
    if (day) config.billing_day = *day;
    return config;
}

void writeCurrent(const UserDefaults& defaults, const FileSystem& fs,
                  const ClaudeAccountInfo& account, std::string_view timeZoneId,
                  const std::optional<std::string>& baseDirectory) {
    write(current(defaults, account, timeZoneId), fs, baseDirectory);
}

}  // namespace ConfigFile

namespace ReceiptFile {

std::string defaultPath() {
    return joinPath(Paths::applicationSupportDirectory(), Paths::kReceiptFile);
}

void write(const Receipt& receipt, const std::string& path, const FileSystem& fs) {
    Paths::ensureApplicationSupportDirectory(fs);
    std::string bytes;
    try {
        bytes = ::tolvin::ReceiptFile::encode(receipt);
    } catch (const json::EncodeError&) {
        return;
    }
    static FailureLog failures("receipt not written");
    writeQuietly(fs, path, bytes, failures);
}

}  // namespace ReceiptFile

}  // namespace tolvin::shellapp
