#pragma once

// "receipt.json" in the application folder: the lifetime receipt that the statement shows.
// Written by the one-shot scan, the desktop application's first scan and the running engine
// after its odometer passes, all in this one form and through this one writer, which also writes
// the parts of its figures beside it.

#include <optional>
#include <string>

#include "base/files/file_system.h"
#include "meter/parts/transcript_part.h"
#include "meter/receipt/receipt.h"

namespace tolvin::ReceiptFile {

std::string defaultPath();

// Pretty-printed with sorted keys and a final line feed; with `projectsRoot`, the folder its
// chats were read from under "projects_root". Throws json::EncodeError when a money figure
// cannot be encoded.
std::string encode(const Receipt& receipt, const std::optional<std::string>& projectsRoot = {});

// Replaces the file atomically (0600: it holds money and project names), making its folder
// when missing. Throws when it cannot be encoded or written, leaving any earlier file as it
// was.
void write(const Receipt& receipt, const std::string& path,
           const FileSystem& fs = RealFileSystem::shared(),
           const std::optional<std::string>& projectsRoot = {});

// "receipt-parts.json" beside the receipt at `receiptPath`: each transcript's part of the
// receipt's figures (FigurePartsCodec's document), schema "tolvin.receipt-parts.v1", with the
// receipt's generated_at; compact, being megabytes for a long history.
inline constexpr const char* kPartsSchema = "tolvin.receipt-parts.v1";
std::string partsPath(const std::string& receiptPath);
std::string encodeParts(const FigureParts& parts, const Receipt& receipt);
// Writes the receipt's parts beside it, then the receipt, each as `write` writes the receipt: a
// reader that finds the receipt finds its parts. Throws as `write`; when the parts cannot be
// written the receipt is not written either.
void write(const Receipt& receipt, const FigureParts& parts, const std::string& path,
           const FileSystem& fs = RealFileSystem::shared(),
           const std::optional<std::string>& projectsRoot = {});
// The parts written beside the receipt at `receiptPath`, and the generated_at of the receipt
// they were written with; nothing when the file is missing, larger than an outside document may
// be, of another schema, damaged anywhere, or of another root than `projectsRoot`. Throws
// std::system_error when the process is refused a descriptor or memory to read it.
struct WrittenParts {
    FigureParts parts;
    std::string generatedAt;
    bool operator==(const WrittenParts&) const = default;
};
std::optional<WrittenParts> readParts(const std::string& receiptPath,
                                      const std::string& projectsRoot);

// Whether the receipt at `path` counts any chat: then the projects root it was made from held
// chats, and a root not there now was moved away rather than never made. A file that is missing,
// larger than an outside document may be or does not decode counts none.
bool countsChats(const std::string& path);
// The receipt at `path`, or nothing when it is missing, too large or does not decode. With
// `projectsRoot`, nothing as well when it names another folder its chats were read from (a data
// folder restored beside a fresh projects folder); one that names none is taken as read from
// `projectsRoot`. Throws as readParts, and so do the others below.
std::optional<Receipt> kept(const std::string& path,
                            const std::optional<std::string>& projectsRoot = {});
// Its totals, as `kept` finds it.
std::optional<ReceiptTotals> keptTotals(const std::string& path,
                                        const std::optional<std::string>& projectsRoot = {});
// Whether the receipt at `path` counts chats read from `projectsRoot`, as keptTotals finds it.
bool countsChatsReadFrom(const std::string& path, const std::string& projectsRoot);

}  // namespace tolvin::ReceiptFile
