#include "app/shell/config_writer.h"

#include <system_error>

#include "app/shell/paths.h"
#include "meter/receipt/receipt_file.h"

namespace tolvin::shellapp {
namespace {

constexpr mode_t kFileMode = 0600;

}  // namespace

void ConfigWriter::write(const TolvinConfig& config, const FileSystem& fs,
                         const std::optional<std::string>& baseDirectory) {
    Paths::ensureApplicationSupportDirectory(fs, baseDirectory);
    std::string bytes;
    try {
        bytes = ConfigFile::encode(config);
    } catch (const json::EncodeError&) {
        return;
    }
    const std::string path = ConfigFile::path(baseDirectory);
    const std::lock_guard hold(writing_);
    if (lastWrites_.unchanged(fs, path, bytes)) return;
    // A failed write leaves the previous file in place; the next write tries again.
    try {
        fs.writeFileAtomically(path, bytes, kFileMode);
        lastWrites_.wrote(fs, path, bytes);
        configFailures_.succeeded();
    } catch (const std::system_error& error) {
        configFailures_.failed(error);
    }
}

void ConfigWriter::writeCurrent(const UserDefaults& defaults, const FileSystem& fs,
                                const ClaudeAccountInfo& account, std::string_view timeZoneId,
                                const std::optional<std::string>& baseDirectory) {
    write(ConfigFile::current(defaults, account, timeZoneId), fs, baseDirectory);
}

void ConfigWriter::writeReceipt(const Receipt& receipt, const FigureParts* parts,
                                const std::string& path, const FileSystem& fs,
                                const std::string& projectsRoot) {
    Paths::ensureApplicationSupportDirectory(fs);
    try {
        if (parts != nullptr) {
            ::tolvin::ReceiptFile::write(receipt, *parts, path, fs, projectsRoot);
        } else {
            ::tolvin::ReceiptFile::write(receipt, path, fs, projectsRoot);
        }
        receiptFailures_.succeeded();
    } catch (const json::EncodeError&) {
        // A receipt that cannot be encoded leaves the last one in place.
    } catch (const std::system_error& error) {
        receiptFailures_.failed(error);
    }
}

}  // namespace tolvin::shellapp
