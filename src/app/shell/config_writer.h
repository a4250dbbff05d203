#pragma once

// The desktop's writer of "config.json" and "receipt.json", one object the program owns: what
// it last wrote, its failure logs and its lock are its own, so that two owners (two tests) share
// none of them. Both files are replaced whole, atomically, with mode 0600; nothing is reported
// outward and nothing throws: the previous file stays when a write fails, and the failure is
// told on standard error once per cause until a write succeeds again.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/claude_account.h"
#include "app/shell/config_file.h"
#include "app/shell/last_writes.h"
#include "base/files/file_system.h"
#include "base/log/failure_log.h"
#include "base/places/user_defaults.h"
#include "meter/parts/transcript_part.h"
#include "meter/receipt/receipt.h"

namespace tolvin::shellapp {

class ConfigWriter {
  public:
    // "config.json" in the application folder or `baseDirectory`; not written again while the
    // file is as this writer last left it with the same bytes.
    void write(const TolvinConfig& config, const FileSystem& fs,
               const std::optional<std::string>& baseDirectory = {});
    // The plan text and the billing day (override, else inferred) of the identity rules, written.
    void writeCurrent(const UserDefaults& defaults, const FileSystem& fs,
                      const ClaudeAccountInfo& account, std::string_view timeZoneId,
                      const std::optional<std::string>& baseDirectory = {});
    // Makes the application folder, then writes the receipt through the receipt file's own
    // writer, as the engine writes it, naming the projects folder its chats were read from, with
    // the parts of its figures beside it when there are any.
    void writeReceipt(const Receipt& receipt, const FigureParts* parts, const std::string& path,
                      const FileSystem& fs, const std::string& projectsRoot);

  private:
    // One write of the settings at a time, from the look at the last one to its record.
    std::mutex writing_;
    LastWrites lastWrites_;
    FailureLog configFailures_{"settings not written"};
    FailureLog receiptFailures_{"receipt not written"};
};

}  // namespace tolvin::shellapp
