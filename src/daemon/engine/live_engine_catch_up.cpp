// How a poll reads the files it looks at: one after another on the engine's thread, or, for a
// catch-up over much of the history, on reader threads that read and decode the files (a long
// one in pieces) ahead of the engine while it folds them in, one at a time and in listing order.

#include <map>
#include <optional>

#include "base/files/path_reach.h"
#include "daemon/engine/catch_up_pieces.h"
#include <algorithm>

#include "daemon/engine/live_engine.h"
#include "meter/pass/ordered_pipeline.h"
#include "meter/pass/read_plan.h"

namespace tolvin {
namespace {

// What reader threads may hold ahead of the engine.
constexpr std::size_t kReadAheadBudgetBytes = std::size_t{16} << 20;

}  // namespace

void LiveEngine::noteNotRead(const std::string& path) {
    // A file gone since it was listed, or one put in its place while its pieces were read, is
    // no file closed to the engine.
    // A poll of the changed files alone keeps what the last full look found closed.
    std::vector<std::string>& closed = unreadable_.files;
    if (std::find(closed.begin(), closed.end(), path) != closed.end()) return;
    if (pathReachNow(path, false) == PathReach::closed) closed.push_back(path);
}

bool LiveEngine::readFiles(const std::vector<std::pair<const DaemonFile*, ReadStart>>& files,
                           double now, std::unordered_set<std::string>& grown,
                           const ShutdownSignalSource* shutdownSignal,
                           WindowScan::ScanCache* scansToFill) {
    std::vector<std::size_t> toRead;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].second.verdict != ReadStart::Verdict::read) continue;
        toRead.push_back(i);
        bytes += files[i].second.bytesToRead;
    }
    // One long file is read side by side too, in pieces.
    const unsigned threads = bytes >= readSideBySideFromBytes_ ? readerThreads_ : 1;
    std::vector<CatchUpPiece> pieces;
    std::map<std::size_t, PieceScanParts> scanParts;  // of the files cut, by index
    std::optional<OrderedPipeline<NewLines>> ahead;
    if (threads > 1) {
        for (const std::size_t i : toRead) {
            if (shutdownSignal != nullptr && shutdownSignal->isRequested()) return false;
            const auto& [file, start] = files[i];
            const std::size_t first = pieces.size();
            cutIntoPieces(file->path, i, start.offset, start.bytesToRead, pieceBytes_, pieces);
            if (scansToFill == nullptr || !pieces[first].limits) continue;
            PieceScanParts parts;
            if (!parts.lookUp(*scansToFill, file->path, start.offset)) {
                // Nothing of its pieces will be kept: a scan waiting for it need not wait.
                scansToFill->release(file->path);
                continue;
            }
            for (std::size_t k = first; k < pieces.size(); ++k) pieces[k].limits->scansPart = true;
            scanParts.emplace(i, std::move(parts));
        }
        ahead.emplace(pieces.size(), threads, kReadAheadBudgetBytes, [&](std::size_t k) {
            // A reader thread decodes with a parser of its own, kept from one file to the next.
            thread_local DaemonRawLineDecoder decoder;
            // After a shutdown request the engine takes no more files: none is read for it.
            if (shutdownSignal != nullptr && shutdownSignal->isRequested()) return NewLines{};
            const CatchUpPiece& piece = pieces[k];
            const auto& [file, start] = files[piece.file];
            return readNewLines(file->path, piece.begin, decoder, scansToFill, piece.limits);
        });
    }
    bool complete = true;
    std::size_t nextPiece = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (shutdownSignal != nullptr && shutdownSignal->isRequested()) return false;
        const auto& [file, start] = files[i];
        switch (start.verdict) {
            case ReadStart::Verdict::unreadable:
                complete = false;
                noteNotRead(file->path);
                break;
            case ReadStart::Verdict::upToDate:
                break;
            case ReadStart::Verdict::read:
                if (!ahead) {
                    const NewLines lines =
                        readNewLines(file->path, start.offset, decoder_, scansToFill);
                    if (!takeNewLines(*file, start, lines, now, grown)) {
                        complete = false;
                        noteNotRead(file->path);
                    }
                    break;
                }
                // The file's pieces in order, as if it had grown by each between two polls. One
                // that ends short ends the file where reading it whole would have: it was cut
                // meanwhile, or holds a line too long to hold, or lines written while it was read
                // are left for the next poll. One of a file put in its place reads nothing, as a
                // file that cannot be opened.
                bool folding = true;
                bool opened = true;
                const auto parts = scanParts.find(i);
                for (; nextPiece < pieces.size() && pieces[nextPiece].file == i; ++nextPiece) {
                    const NewLines lines = ahead->next();
                    if (parts != scanParts.end()) parts->second.take(lines.scanPart);
                    if (!folding) continue;
                    const CatchUpPiece& piece = pieces[nextPiece];
                    ReadStart pieceStart = start;
                    pieceStart.offset = piece.begin;
                    const std::optional<std::int64_t> readTo =
                        takeNewLines(*file, pieceStart, lines, now, grown);
                    opened &= readTo.has_value();
                    const std::optional<std::int64_t> end =
                        piece.limits ? piece.limits->end : std::nullopt;
                    folding = readTo && (!end || *readTo == *end);
                }
                if (!opened) {
                    complete = false;
                    noteNotRead(file->path);
                }
                if (parts != scanParts.end()) parts->second.keep(*scansToFill, file->path);
                break;
        }
    }
    return complete;
}

}  // namespace tolvin
