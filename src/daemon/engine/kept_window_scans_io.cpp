/*
 * Writes the kept window scans as one JSON document and reads them back, both as a stream, so that
 * neither way builds a second copy of them all. encode and save share one writer, and decode and
 * load one reader, so text in memory and the file on disk follow the same format and the same
 * checks. A document's version, root and rule decide together whether its scans are used at all.
 */
#include "daemon/engine/kept_window_scans_io.h"

#include "base/files/atomic_file.h"
#include "base/json/json_doc.h"
#include "base/json/json_streamed_parts.h"
#include "base/json/json_writer.h"
#include "base/text/raw_name_text.h"
#include "daemon/engine/persisted_state.h"
#include "daemon/engine/persisted_window_scans.h"
#include "daemon/engine/scratch_file_read.h"
#include "daemon/engine/scratch_keys.h"

namespace tolvin::KeptWindowScansIO {

namespace K = ScratchKeys;
using json::Json;

// "a/state.json" gives "a/state.window-scans.json"; a path without the suffix is kept whole and
// extended.
std::string pathBeside(const std::string& scratchPath) {
    constexpr std::string_view suffix = ".json";
    std::string_view stem = scratchPath;
    if (stem.ends_with(suffix)) stem.remove_suffix(suffix.size());
    return std::string(stem) + ".window-scans.json";
}

namespace {

void write(json::Writer& out, const Scans& scans, const std::string& root) {
    out.beginObject();
    out.member(K::limitEventsRule, kLimitEventsRule);
    out.member(K::root, RawNameText::toStored(root));
    out.member(K::stateVersion, PersistedState::currentVersion);
    out.key(K::windowScans);
    PersistedWindowScans::write(out, scans);
    out.endObject();
}

}  // namespace

std::string encode(const Scans& scans, const std::string& root) {
    json::Writer out;
    write(out, scans, root);
    return out.take();
}

namespace {

// The scans go member by member from the text into the map, without a document of them all.
template <typename Input>
std::optional<Scans> decodeFrom(Input& input, const std::string& expectedRoot) {
    Scans scans;
    json::StreamedParts parts;
    parts.memberKeys = {K::windowScans};
    // Called during the parse below, it fills the local map by reference, so `scans` must outlive
    // the parse.
    parts.onMember = [&scans](const std::string&, std::string&& name, Json&& value) {
        PersistedWindowScans::keepMember(scans, name, value);
    };
    const json::StreamedParse parsed = json::parseStreaming(input, parts);
    const Json& document = parsed.document;
    json::expectObject(document, "kept window scans");
    json::requireObject(document, K::windowScans);
    // Checked only after the whole text is parsed: damage after a mismatching header still throws,
    // and the scans gathered by then are dropped with the map. A document that names no rule gives
    // an empty optional, which differs from kLimitEventsRule and is refused too.
    if (!ScratchFileRead::isCurrentFor(
            json::requireInt(document, K::stateVersion),
            RawNameText::fromStored(json::requireString(document, K::root)), expectedRoot) ||
        json::optionalInt(document, K::limitEventsRule) != kLimitEventsRule) {
        return std::nullopt;
    }
    return scans;
}

}  // namespace

std::optional<Scans> decode(const std::string& text, const std::string& expectedRoot) {
    return decodeFrom(text, expectedRoot);
}

std::optional<Scans> load(const std::string& path, const std::string& expectedRoot) {
    return ScratchFileRead::load(path,
                                 [&](FilePieces& file) { return decodeFrom(file, expectedRoot); });
}

void save(const Scans& scans, const std::string& root, const std::string& path) {
    // Without a sync: a machine crash that leaves neither file only means a scan from every
    // file's first byte, as every kept scan is checked before it is used.
    writeFileAtomicallyInPieces(
        path,
        [&](const BytesSink& sink) {
            // The writer lives only within this callback, so it must be finished here, while the
            // sink can still take its last bytes and before the new file replaces the old one.
            json::Writer out(sink);
            write(out, scans, root);
            out.finish();
        },
        0600, WriteDurability::renameOnly);
}

}  // namespace tolvin::KeptWindowScansIO
