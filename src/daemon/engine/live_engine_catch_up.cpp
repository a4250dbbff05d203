// How a poll reads the files it looks at: one after another on the engine's thread, or, for a
// catch-up over much of the history, on reader threads that read and decode the files ahead of
// the engine while it folds them in, one at a time and in listing order.

#include <optional>

#include "daemon/engine/live_engine.h"
#include "meter/ordered_pipeline.h"
#include "meter/read_plan.h"

namespace tolvin {
namespace {

// What reader threads may hold ahead of the engine.
constexpr std::size_t kReadAheadBudgetBytes = std::size_t{16} << 20;

}  // namespace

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
    const unsigned threads = toRead.size() > 1 && bytes >= readSideBySideFromBytes_
                                 ? MeterEngine::defaultReaderThreads()
                                 : 1;
    std::optional<OrderedPipeline<NewLines>> ahead;
    if (threads > 1) {
        ahead.emplace(toRead.size(), threads, kReadAheadBudgetBytes, [&](std::size_t k) {
            // A reader thread decodes with a parser of its own, kept from one file to the next.
            thread_local DaemonRawLineDecoder decoder;
            // After a shutdown request the engine takes no more files: none is read for it.
            if (shutdownSignal != nullptr && shutdownSignal->isRequested()) return NewLines{};
            const auto& [file, start] = files[toRead[k]];
            return readNewLines(file->path, start.offset, decoder, scansToFill);
        });
    }
    bool complete = true;
    for (const auto& [file, start] : files) {
        if (shutdownSignal != nullptr && shutdownSignal->isRequested()) return false;
        switch (start.verdict) {
            case ReadStart::Verdict::unreadable:
                complete = false;
                break;
            case ReadStart::Verdict::upToDate:
                break;
            case ReadStart::Verdict::read: {
                const NewLines lines =
                    ahead ? ahead->next()
                          : readNewLines(file->path, start.offset, decoder_, scansToFill);
                complete &= takeNewLines(*file, start, lines, now, grown);
                break;
            }
        }
    }
    return complete;
}

}  // namespace tolvin
