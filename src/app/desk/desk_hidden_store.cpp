#include "app/desk/desk_hidden_store.h"

#include <exception>

#include "base/files/atomic_file.h"
#include "base/files/outside_document.h"
#include "base/json/json_doc.h"
#include "base/time/iso8601.h"

namespace tolvin::desk::DeskHiddenStore {

using json::Json;

std::string encode(const Persisted& persisted) {
    // The library's objects sort their keys; the file keeps them in field order.
    auto member = [](const char* key, const Json& value) {
        return json::encode(Json(key), false) + ":" + json::encode(value, false);
    };
    return "{" + member(kSchemaKey, persisted.schema) + "," +
           member(kGeneratedAtKey, persisted.generated_at) + "," +
           member(kHiddenKey, persisted.hidden) + "}";
}

std::optional<Persisted> decode(const std::string& text) {
    try {
        const Json document = json::parse(text);
        json::expectObject(document, "hidden-chats file");
        Persisted persisted;
        persisted.schema = json::requireString(document, kSchemaKey);
        persisted.generated_at = json::requireString(document, kGeneratedAtKey);
        for (const Json& id : json::requireArray(document, kHiddenKey)) {
            persisted.hidden.push_back(json::asString(id, "hidden session id"));
        }
        return persisted;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

HiddenSet load(const std::string& path, const FileSystem& fs) {
    const std::optional<std::string> text = readOutsideDocument(fs, path);
    if (!text) return {};
    const auto persisted = decode(*text);
    if (!persisted) return {};
    return HiddenSet(persisted->hidden.begin(), persisted->hidden.end());
}

void save(const HiddenSet& hidden, double now, const std::string& path) {
    Persisted persisted;
    persisted.generated_at = iso8601::formatWholeSeconds(now);
    // A std::set is already in plain byte order, each id once.
    persisted.hidden.assign(hidden.begin(), hidden.end());
    writeFileAtomically(path, encode(persisted), 0600);
}

void writeIfChanged(const HiddenSet& hidden, double now, const std::string& path) {
    if (load(path) == hidden) return;
    try {
        save(hidden, now, path);
    } catch (const std::exception&) {
        // The desk keeps its set; the file catches up at the next change.
    }
}

}  // namespace tolvin::desk::DeskHiddenStore
