#include "meter/parts/figure_parts_codec.h"

#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "base/text/base64.h"
#include "base/text/raw_name_text.h"
#include "meter/parts/figure_parts_keys.h"
#include "meter/parts/part_folders.h"

namespace tolvin::FigurePartsCodec {
namespace {

namespace K = figure_parts_keys;
using json::Json;

constexpr std::size_t kTurnBytes = 24;

void putLittleEndian(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>(value >> shift & 0xFF);
}

std::uint64_t takeLittleEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) {
        value = value << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(k)]);
    }
    return value;
}

std::string packedTurns(const std::vector<PartTurn>& turns) {
    std::string bytes;
    bytes.reserve(turns.size() * kTurnBytes);
    for (const PartTurn& turn : turns) {
        if (!std::isfinite(turn.spentUsd) || std::isinf(turn.instant)) {
            throw json::EncodeError("a turn's spend or instant is not finite");
        }
        putLittleEndian(bytes, turn.key);
        putLittleEndian(bytes, std::bit_cast<std::uint64_t>(turn.spentUsd));
        putLittleEndian(bytes, std::bit_cast<std::uint64_t>(turn.instant));
    }
    return base64::encode(bytes);
}

std::vector<PartTurn> unpackedTurns(const std::string& text) {
    const std::optional<std::string> bytes = base64::decode(text);
    if (!bytes || bytes->size() % kTurnBytes != 0) {
        throw json::DecodeError("a part's turns are not whole packed records");
    }
    std::vector<PartTurn> turns;
    turns.reserve(bytes->size() / kTurnBytes);
    for (std::size_t at = 0; at < bytes->size(); at += kTurnBytes) {
        const std::string_view record = std::string_view(*bytes).substr(at, kTurnBytes);
        PartTurn turn;
        turn.key = takeLittleEndian(record.substr(0, 8));
        turn.spentUsd = std::bit_cast<double>(takeLittleEndian(record.substr(8, 8)));
        turn.instant = std::bit_cast<double>(takeLittleEndian(record.substr(16, 8)));
        if (!std::isfinite(turn.spentUsd) || turn.spentUsd < 0 || std::isinf(turn.instant)) {
            throw json::DecodeError("a turn's spend or instant is out of range");
        }
        turns.push_back(turn);
    }
    return turns;
}

Json identityJson(const FolderIdentity& identity) {
    return Json::array({std::bit_cast<std::int64_t>(identity.device),
                        std::bit_cast<std::int64_t>(identity.inode)});
}

FolderIdentity identityOf(const Json& value, const char* what) {
    if (!value.is_array() || value.size() != 2)
        throw json::DecodeError(std::string(what) + " is not a pair");
    return {std::bit_cast<std::uint64_t>(json::asInt(value[0], what)),
            std::bit_cast<std::uint64_t>(json::asInt(value[1], what))};
}

template <std::size_t N>
Json sharesJson(const std::array<double, N>& shares) {
    Json array = Json::array();
    for (double share : shares) {
        if (!std::isfinite(share)) throw json::EncodeError("a share is not finite");
        array.push_back(share);
    }
    return array;
}

template <std::size_t N>
std::array<double, N> sharesOf(const Json& part, const char* key) {
    const Json& array = json::requireArray(part, key);
    if (array.size() != N) throw json::DecodeError(std::string(key) + " has another length");
    std::array<double, N> shares{};
    for (std::size_t k = 0; k < N; ++k) {
        if (!array[k].is_number()) throw json::DecodeError(std::string(key) + " holds no number");
        shares[k] = array[k].get<double>();
        if (!std::isfinite(shares[k]) || shares[k] < 0) {
            throw json::DecodeError(std::string(key) + " is out of range");
        }
    }
    return shares;
}

using FolderPlaces = std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t>;

Json partJson(const TranscriptPart& part, FolderPlaces& places, Json& folders) {
    Json placesOfPart = Json::array();
    for (const FolderIdentity& identity : part.folders) {
        const auto [it, added] =
            places.try_emplace({identity.device, identity.inode}, places.size());
        if (added) folders.push_back(identityJson(identity));
        placesOfPart.push_back(it->second);
    }
    Json out = Json::object();
    out[K::kPath] = RawNameText::toStored(part.path);
    out[K::kChat] = RawNameText::toStored(part.chat);
    out[K::kPartFolders] = std::move(placesOfPart);
    out[K::kWasteShare] = sharesJson(part.wasteShare);
    out[K::kMacFirstShare] = sharesJson(part.macFirstShare);
    out[K::kTurns] = packedTurns(part.turns);
    return out;
}

TranscriptPart partOf(const Json& value, const std::string& root,
                      const std::vector<FolderIdentity>& folders) {
    json::expectObject(value, K::kParts);
    TranscriptPart part;
    part.path = RawNameText::fromStored(json::requireString(value, K::kPath));
    part.chat = RawNameText::fromStored(json::requireString(value, K::kChat));
    const std::optional<std::vector<std::string>> paths = partFolderPaths(part.path, root);
    const Json& places = json::requireArray(value, K::kPartFolders);
    if (!paths || paths->size() != places.size()) {
        throw json::DecodeError(
            "a part does not lie below the root with one identity for each of its folders");
    }
    for (const Json& place : places) {
        const std::int64_t k = json::asInt(place, K::kPartFolders);
        if (k < 0 || static_cast<std::uint64_t>(k) >= folders.size()) {
            throw json::DecodeError("a part names a folder the document does not list");
        }
        part.folders.push_back(folders[static_cast<std::size_t>(k)]);
    }
    part.wasteShare = sharesOf<4>(value, K::kWasteShare);
    part.macFirstShare = sharesOf<3>(value, K::kMacFirstShare);
    part.turns = unpackedTurns(json::requireString(value, K::kTurns));
    return part;
}

}  // namespace

Json toJson(const FigureParts& parts) {
    FolderPlaces places;
    Json folders = Json::array();
    Json list = Json::array();
    for (const TranscriptPart& part : parts.parts) list.push_back(partJson(part, places, folders));
    Json document = Json::object();
    document[K::kRoot] = RawNameText::toStored(parts.root);
    document[K::kRootIdentity] = identityJson(parts.rootIdentity);
    document[K::kFolders] = std::move(folders);
    document[K::kParts] = std::move(list);
    return document;
}

FigureParts fromJson(const Json& document) {
    json::expectObject(document, "parts document");
    FigureParts parts;
    parts.root = RawNameText::fromStored(json::requireString(document, K::kRoot));
    if (parts.root.empty()) throw json::DecodeError("the parts name no root");
    parts.rootIdentity =
        identityOf(json::requireArray(document, K::kRootIdentity), K::kRootIdentity);
    std::vector<FolderIdentity> folders;
    for (const Json& folder : json::requireArray(document, K::kFolders)) {
        folders.push_back(identityOf(folder, K::kFolders));
    }
    // A path may come twice, read from other folders (another disk in the place of one), but not
    // from the same ones.
    std::set<std::pair<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>>> seen;
    for (const Json& value : json::requireArray(document, K::kParts)) {
        TranscriptPart part = partOf(value, parts.root, folders);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> identities;
        for (const FolderIdentity& f : part.folders) identities.emplace_back(f.device, f.inode);
        if (!seen.emplace(part.path, std::move(identities)).second) {
            throw json::DecodeError("a part comes twice");
        }
        parts.parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace tolvin::FigurePartsCodec
