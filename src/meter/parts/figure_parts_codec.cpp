/*
 * Turns figure parts into a JSON document and back. Writing first gathers the distinct folder
 * identities of the parts into one table, stores it as parallel lists, and lets each part name its
 * folders by number; per-turn data and shell uses go as base64 of packed bytes. Reading follows
 * the order these references need: the root, the folder lists, then each part, whose turns are
 * unpacked before the usage that fills them in. What fails a check here throws json::EncodeError
 * on writing or json::DecodeError on reading, so a caller gets a whole result or none.
 */
#include "meter/parts/figure_parts_codec.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json/json_writer.h"
#include "base/text/base64.h"
#include "base/text/raw_name_text.h"
#include "meter/parts/figure_parts_keys.h"
#include "meter/parts/part_folders.h"
#include "meter/pricing/cost_math.h"

namespace tolvin::FigurePartsCodec {
namespace {

namespace K = figure_parts_keys;
using json::Json;

// One packed turn is three 8-byte words: the key at offset 0, the bits of the spend at 8 and the
// bits of the instant at 16. packedTurns and unpackedTurns must agree on this layout.
constexpr std::size_t kTurnBytes = 24;

// Writes exactly eight bytes, lowest first, whatever the machine's own byte order, so the packed
// text reads the same everywhere: 0x0102 becomes 02 01 and six zero bytes. The caller makes sure
// there is room.
void putLittleEndian(char* out, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) out[k] = static_cast<char>(value >> (8 * k) & 0xFF);
}

// Starts from the highest byte and shifts it up as the lower ones join. The cast to unsigned char
// matters: where char is signed, a byte of 0x80 or more would otherwise be sign-extended and set
// all the higher bits.
std::uint64_t takeLittleEndian(const char* bytes) {
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[k]);
    return value;
}

// Holds only key, spend and instant; a turn's model and tokens go separately through packedUsage,
// because they are written only for a part with a breakdown. Both keep the order of the turns,
// which is what joins them again on reading.
std::string packedTurns(const std::vector<PartTurn>& turns) {
    std::string bytes(turns.size() * kTurnBytes, '\0');
    char* out = bytes.data();
    for (const PartTurn& turn : turns) {
        // A NaN spend is refused along with an infinite one, but a NaN instant passes, since isinf
        // is false for it. unpackedTurns draws the same line.
        if (!std::isfinite(turn.spentUsd) || std::isinf(turn.instant)) {
            throw json::EncodeError("a turn's spend or instant is not finite");
        }
        putLittleEndian(out, turn.key);
        putLittleEndian(out + 8, std::bit_cast<std::uint64_t>(turn.spentUsd));
        putLittleEndian(out + 16, std::bit_cast<std::uint64_t>(turn.instant));
        out += kTurnBytes;
    }
    return base64::encode(bytes);
}

// Most what a line can give each turn's spend up to: a document beyond it was not written from
// transcripts, and figures made of it could reach any size, or stop being finite once added.
double mostATurnCosts() {
    // Worked out on the first call and kept, since unpackedTurns asks for it for each turn it
    // reads.
    static const double most = CostMath::mostATurnCosts(PricingTable::builtIn());
    return most;
}

// The inverse of packedTurns. The turns it gives have no model or tokens of their own yet;
// unpackUsage sets those if the part has a breakdown.
std::vector<PartTurn> unpackedTurns(const std::string& text) {
    const std::optional<std::string> bytes = base64::decode(text);
    // The size must be a multiple of 24, or the loop below would read past the end on the last
    // record: 48 bytes are two turns, 50 are refused.
    if (!bytes || bytes->size() % kTurnBytes != 0) {
        throw json::DecodeError("a part's turns are not whole packed records");
    }
    std::vector<PartTurn> turns;
    turns.reserve(bytes->size() / kTurnBytes);
    for (const char* record = bytes->data(); record < bytes->data() + bytes->size();
         record += kTurnBytes) {
        PartTurn turn;
        turn.key = takeLittleEndian(record);
        turn.spentUsd = std::bit_cast<double>(takeLittleEndian(record + 8));
        turn.instant = std::bit_cast<double>(takeLittleEndian(record + 16));
        // Put as a negated range so that a NaN spend fails too: each comparison with NaN is false,
        // whereas asking for "below 0 or above the most" would let it through.
        if (!(turn.spentUsd >= 0 && turn.spentUsd <= mostATurnCosts()) ||
            std::isinf(turn.instant)) {
            throw json::DecodeError("a turn's spend or instant is out of range");
        }
        turns.push_back(turn);
    }
    return turns;
}

// Each turn's model and tokens, packed as unsigned LEB128 numbers (most counts take a byte or
// three): its place in the part's models, then input, output, cache-read and cache-write tokens.
void putNumber(std::string& out, std::uint64_t value) {
    // Seven bits go out at a time, lowest first, with the high bit set while more follow. 300
    // becomes AC 02: its low seven bits are 44, marked as 0xAC, and the remaining 2 ends the
    // number. Zero skips the loop and still takes one byte.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// The next number, or nothing when the bytes end or it runs past 64 bits.
std::optional<std::uint64_t> takeNumber(std::string_view& bytes) {
    // Takes its bytes off the front of the caller's view, so calls in a row read numbers in a row.
    // AC 02 gives 44, then 2 << 7 = 256 on top, so 300.
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && !bytes.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        bytes.remove_prefix(1);
        // The tenth byte lands at bit 63, where just one bit is left. Anything above 1, a
        // continuation mark included, would run past 64 bits.
        if (shift == 63 && byte > 1) return std::nullopt;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return value;
    }
    // Reached when the bytes ran out, either before the number began or after a byte that promised
    // more.
    return std::nullopt;
}

// Five numbers for each turn with no count or separator between turns, so unpackUsage must read
// them in exactly this order and take the number of turns from elsewhere.
std::string packedUsage(const std::vector<PartTurn>& turns) {
    std::string bytes;
    // Just a starting size to save regrowth; a turn with large counts takes more than 12 bytes and
    // the string grows.
    bytes.reserve(turns.size() * 12);
    for (const PartTurn& turn : turns) {
        putNumber(bytes, turn.model);
        for (std::int64_t count : {turn.tokens.input, turn.tokens.output, turn.tokens.cacheRead,
                                   turn.tokens.cacheWrite}) {
            // Cast to unsigned, a negative count would become a number of 2^63 or more, which
            // tokenCount refuses: the document could be written but not read back.
            if (count < 0) throw json::EncodeError("a turn's token count is negative");
            putNumber(bytes, static_cast<std::uint64_t>(count));
        }
    }
    return base64::encode(bytes);
}

// A token count as a line gives it: 0 up to the 64-bit signed range.
std::int64_t tokenCount(std::string_view& bytes) {
    const std::optional<std::uint64_t> count = takeNumber(bytes);
    // Compared while still unsigned, so that 2^63 and above are refused before the cast could turn
    // them negative.
    if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw json::DecodeError("a turn's token count is out of range");
    }
    return static_cast<std::int64_t>(*count);
}

// Fills in the turns already in the part, so part.turns and part.models must both be set first.
// The text does not say how many turns it covers: too few bytes fail in takeNumber, too many at
// the check after the loop.
void unpackUsage(const std::string& text, TranscriptPart& part) {
    const std::optional<std::string> decoded = base64::decode(text);
    if (!decoded) throw json::DecodeError("a part's turn usage is not base64");
    std::string_view bytes = *decoded;
    for (PartTurn& turn : part.turns) {
        const std::optional<std::uint64_t> model = takeNumber(bytes);
        // The number is a position in part.models, so a part that lists no models can have no
        // turns here. With two models, 0 and 1 pass and 2 is refused.
        if (!model || *model >= part.models.size()) {
            throw json::DecodeError("a turn names a model its part does not list");
        }
        turn.model = static_cast<std::uint32_t>(*model);
        turn.tokens.input = tokenCount(bytes);
        turn.tokens.output = tokenCount(bytes);
        turn.tokens.cacheRead = tokenCount(bytes);
        turn.tokens.cacheWrite = tokenCount(bytes);
    }
    if (!bytes.empty()) throw json::DecodeError("a part's turn usage is not one for each turn");
}

// Each shell use as two little-endian 8-byte words: its template's hash, its instant's bits.
constexpr std::size_t kShellUseBytes = 16;

// Packs like packedTurns, with records of two words. A NaN instant passes here as well; only an
// infinite one is refused.
std::string packedShellUses(const std::vector<ShellUse>& uses) {
    std::string bytes(uses.size() * kShellUseBytes, '\0');
    char* out = bytes.data();
    for (const ShellUse& use : uses) {
        if (std::isinf(use.instant)) throw json::EncodeError("a shell use's instant is not finite");
        putLittleEndian(out, use.templateHash);
        putLittleEndian(out + 8, std::bit_cast<std::uint64_t>(use.instant));
        out += kShellUseBytes;
    }
    return base64::encode(bytes);
}

// Older documents have no uses: their parts add none.
void readShellUses(const Json& value, TranscriptPart& part) {
    const std::optional<std::string> text = json::optionalString(value, K::kShellUses);
    if (!text) return;
    const std::optional<std::string> bytes = base64::decode(*text);
    // Whole records only, for the same reason as in unpackedTurns: the loop below steps 16 bytes
    // at a time and trusts that each step has them all.
    if (!bytes || bytes->size() % kShellUseBytes != 0) {
        throw json::DecodeError("a part's shell uses are not whole packed records");
    }
    // Set before any record is read, so that a list without records stays an empty list, distinct
    // from a part that has none; writePart makes the same distinction when it decides whether to
    // write the key.
    std::vector<ShellUse>& uses = part.shellUses.emplace();
    uses.reserve(bytes->size() / kShellUseBytes);
    for (const char* record = bytes->data(); record < bytes->data() + bytes->size();
         record += kShellUseBytes) {
        const ShellUse use{takeLittleEndian(record),
                           std::bit_cast<double>(takeLittleEndian(record + 8))};
        if (std::isinf(use.instant)) throw json::DecodeError("a shell use's instant is not finite");
        uses.push_back(use);
    }
}

// Device and inode are unsigned 64-bit numbers but are written as signed ones with the same bits:
// 2^64 - 1 goes out as -1. identityOf casts the bits back, so no value is lost.
void writeIdentity(json::Writer& out, const FolderIdentity& identity) {
    out.beginArray();
    out.value(std::bit_cast<std::int64_t>(identity.device));
    out.value(std::bit_cast<std::int64_t>(identity.inode));
    out.endArray();
}

FolderIdentity identityOf(const Json& value, const char* what) {
    // Checked before the two elements are read by position below.
    if (!value.is_array() || value.size() != 2)
        throw json::DecodeError(std::string(what) + " is not a pair");
    // Only device and inode come from this pair. The identity's other fields keep their defaults
    // until takePlace, takeMountRootsKnown and takeFileSystemIdentity set them.
    return {std::bit_cast<std::uint64_t>(json::asInt(value[0], what)),
            std::bit_cast<std::uint64_t>(json::asInt(value[1], what))};
}

// A place is a pair: the file system's number, or null when it is not known, and whether the
// folder is a mount root. The number is stored by its bits as a signed one, as in writeIdentity.
void writePlace(json::Writer& out, const FolderIdentity& identity) {
    out.beginArray();
    if (identity.fileSystem) {
        out.value(std::bit_cast<std::int64_t>(*identity.fileSystem));
    } else {
        out.encodedValue("null");
    }
    out.value(identity.mountRoot);
    out.endArray();
}

// Gives `identity` the place `value` tells; a missing or null place leaves it unknown.
void takePlace(const Json* value, FolderIdentity& identity, const char* what) {
    if (value == nullptr || value->is_null()) return;
    // The order of the tests matters: the second element is looked at only once the value is known
    // to be an array of two.
    if (!value->is_array() || value->size() != 2 || !(*value)[1].is_boolean()) {
        throw json::DecodeError(std::string(what) + " is not a place");
    }
    // A null number leaves just the file system unset; the mount-root flag beside it is still
    // taken.
    if (!(*value)[0].is_null()) {
        identity.fileSystem = std::bit_cast<std::uint64_t>(json::asInt((*value)[0], what));
    }
    identity.mountRoot = (*value)[1].get<bool>();
}

// Gives each of `folders` whether its place tells for sure whether it is a mount root; a place
// written before that was recorded does not.
void takeMountRootsKnown(const Json* known, std::vector<FolderIdentity>& folders) {
    // Without the list, mountRootKnown is set to false for each folder, whatever its default, so
    // that a flag taken from a place is not mistaken for a sure one.
    if (known == nullptr) {
        for (FolderIdentity& folder : folders) folder.mountRootKnown = false;
        return;
    }
    // The list is matched to the folders by position alone, so a different length would give flags
    // to the wrong folders or read past the end.
    if (known->size() != folders.size()) {
        throw json::DecodeError("the folders' mount roots are not told one for each folder");
    }
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (!(*known)[k].is_boolean()) {
            throw json::DecodeError("a folder's mount root is not told as a Boolean");
        }
        folders[k].mountRootKnown = (*known)[k].get<bool>();
    }
}

void writeFileSystemIdentity(json::Writer& out, const FolderIdentity& identity) {
    // An identity that was not recorded is written as null rather than left out, because the
    // folder lists are matched by position and a gap would shift the entries after it.
    if (identity.fileSystemIdentity) {
        out.value(*identity.fileSystemIdentity);
    } else {
        out.encodedValue("null");
    }
}

// Gives `identity` the file system's identity `value` tells; null leaves it not recorded.
void takeFileSystemIdentity(const Json& value, FolderIdentity& identity) {
    if (value.is_null()) return;
    if (!value.is_string()) throw json::DecodeError("a file system's identity is not text");
    identity.fileSystemIdentity = value.get<std::string>();
}

template <std::size_t N>
void writeShares(json::Writer& out, const std::array<double, N>& shares) {
    out.beginArray();
    for (double share : shares) out.value(share);  // EncodeError when not finite
    out.endArray();
}

template <std::size_t N>
std::array<double, N> sharesOf(const Json& part, const char* key) {
    // The length N is part of the format: each position stands for a fixed category, so a shorter
    // or longer array is refused rather than filled up or cut.
    const Json& array = json::requireArray(part, key);
    if (array.size() != N) throw json::DecodeError(std::string(key) + " has another length");
    std::array<double, N> shares{};
    for (std::size_t k = 0; k < N; ++k) {
        if (!array[k].is_number()) throw json::DecodeError(std::string(key) + " holds no number");
        shares[k] = array[k].get<double>();
        // Tests each share alone and sets no upper limit. For the shares that divide up a spend,
        // requireAPartition limits the sum afterwards.
        if (!std::isfinite(shares[k]) || shares[k] < 0) {
            throw json::DecodeError(std::string(key) + " is out of range");
        }
    }
    return shares;
}

// The categories are one partition of spend, no dollar claimed twice: a chat's shares add up to
// 1 at most (give or take the rounding of its sums).
void requireAPartition(const std::array<double, 4>& waste, const std::array<double, 3>& macFirst) {
    double sum = 0;
    for (double share : waste) sum += share;
    for (double share : macFirst) sum += share;
    // Shares of 0.5, 0.3 and 0.2 pass even if their sum comes out a rounding step above 1; with
    // 0.3 in place of the 0.2 they make 1.1 and are refused. The sum may be less than 1.
    if (sum > 1 + 1e-9) throw json::DecodeError("a part's shares claim more than its spend");
}

// The breakdown, when the part has one (written by this version on).
void readBreakdown(const Json& value, TranscriptPart& part) {
    // The project key alone decides whether there is a breakdown. Once it is present, the models
    // and the turn usage are required, as writePart writes the three together.
    const std::optional<std::string> project = json::optionalString(value, K::kProject);
    if (!project) return;
    part.hasBreakdown = true;
    part.project = *project;
    for (const Json& model : json::requireArray(value, K::kModels)) {
        if (!model.is_string()) throw json::DecodeError("a part's model is not text");
        part.models.push_back(model.get<std::string>());
    }
    // Comes last because it checks the model numbers against the list just read. The part's turns
    // must have been unpacked before this function is called.
    unpackUsage(json::requireString(value, K::kTurnUsage), part);
}

void readTodayShares(const Json& value, TranscriptPart& part) {
    // The day's start marks the whole group: without it both share lists are ignored, with it both
    // are required and must form a partition of their own.
    const std::optional<double> start = json::optionalDouble(value, K::kTodayStart);
    if (!start) return;
    if (!std::isfinite(*start)) throw json::DecodeError("a part's day is not finite");
    part.todayStart = *start;
    part.todayWasteShare = sharesOf<4>(value, K::kTodayWasteShare);
    part.todayMacFirstShare = sharesOf<3>(value, K::kTodayMacFirstShare);
    requireAPartition(part.todayWasteShare, part.todayMacFirstShare);
}

// The distinct identities of the parts' folders, in the order first met, and the places of each
// part's folders among them.
struct FolderTable {
    // The position in this list is the number by which the document's parts refer to a folder.
    std::vector<FolderIdentity> identities;
    // One entry for each part, in the order of the parts, including an empty one for a part
    // without folders.
    std::vector<std::vector<std::size_t>> placesOfPart;
};

using IdentityKey = std::tuple<std::uint64_t, std::uint64_t, std::optional<std::uint64_t>, bool,
                               bool, std::optional<std::string>>;

// Takes in each field that the document stores, so two folders share a table entry only if nothing
// would be lost. Two that differ just in mountRootKnown stay apart. A new stored field must be
// added here too.
IdentityKey keyOf(const FolderIdentity& identity) {
    return {identity.device,    identity.inode,          identity.fileSystem,
            identity.mountRoot, identity.mountRootKnown, identity.fileSystemIdentity};
}

// Parts with folders A, B and A, C give the identities A, B, C and the places 0, 1 and 0, 2, so a
// folder shared by many parts is written once.
FolderTable folderTableOf(const FigureParts& parts) {
    FolderTable table;
    std::map<IdentityKey, std::size_t> places;
    for (const TranscriptPart& part : parts.parts) {
        std::vector<std::size_t>& placesOfPart = table.placesOfPart.emplace_back();
        for (const FolderIdentity& identity : part.folders) {
            // The size is taken before the insertion, so a new identity gets the position it is
            // about to have in table.identities. For one already met, try_emplace changes nothing
            // and returns its earlier place.
            const auto [it, added] = places.try_emplace(keyOf(identity), places.size());
            if (added) table.identities.push_back(identity);
            placesOfPart.push_back(it->second);
        }
    }
    return table;
}

// Members in the document's sorted order.
void writePart(json::Writer& out, const TranscriptPart& part,
               const std::vector<std::size_t>& folderPlaces) {
    // The breakdown is spread over three places below because its keys fall apart in the sorted
    // order. All three hang on hasBreakdown, and readBreakdown relies on finding them together.
    out.beginObject();
    out.member(K::kChat, RawNameText::toStored(part.chat));
    out.key(K::kPartFolders);
    out.beginArray();
    // These numbers mean something only beside the folder lists that write() puts out from the
    // same table.
    for (std::size_t place : folderPlaces) out.value(place);
    out.endArray();
    out.key(K::kMacFirstShare);
    writeShares(out, part.macFirstShare);
    if (part.hasBreakdown) {
        out.key(K::kModels);
        out.beginArray();
        for (const std::string& model : part.models) out.value(model);
        out.endArray();
    }
    out.member(K::kPath, RawNameText::toStored(part.path));
    if (part.hasBreakdown) out.member(K::kProject, part.project);
    // An empty list is written too; the key is left out only when the part has no list.
    if (part.shellUses) out.member(K::kShellUses, packedShellUses(*part.shellUses));
    if (part.todayStart) {
        out.key(K::kTodayMacFirstShare);
        writeShares(out, part.todayMacFirstShare);
        out.key(K::kTodayStart);
        out.value(*part.todayStart);
        out.key(K::kTodayWasteShare);
        writeShares(out, part.todayWasteShare);
    }
    if (part.hasBreakdown) out.member(K::kTurnUsage, packedUsage(part.turns));
    out.member(K::kTurns, packedTurns(part.turns));
    // Written apart from the capped shares and read back as seven numbers, each checked on its
    // own; their sum is not held to 1.
    if (part.uncappedShare) {
        out.key(K::kUncappedShare);
        writeShares(out, *part.uncappedShare);
    }
    out.key(K::kWasteShare);
    writeShares(out, part.wasteShare);
    out.endObject();
}

TranscriptPart partOf(const Json& value, const std::string& root,
                      const std::vector<FolderIdentity>& folders) {
    // The root and the complete folder list must have been read before this call: the path is
    // checked against the one, and the identities are copied out of the other.
    json::expectObject(value, K::kParts);
    TranscriptPart part;
    part.path = RawNameText::fromStored(json::requireString(value, K::kPath));
    part.chat = RawNameText::fromStored(json::requireString(value, K::kChat));
    // Gives the folders that the path passes through below the root, or nothing when it does not
    // lie there. Their number must match the stored places, so that each folder has its identity.
    const std::optional<std::vector<std::string>> paths = partFolderPaths(part.path, root);
    const Json& places = json::requireArray(value, K::kPartFolders);
    if (!paths || paths->size() != places.size()) {
        throw json::DecodeError(
            "a part does not lie below the root with one identity for each of its folders");
    }
    for (const Json& place : places) {
        const std::int64_t k = json::asInt(place, K::kPartFolders);
        // The sign is tested first, since a negative number cast to unsigned would become a huge
        // one. With three folders, 0 to 2 are allowed.
        if (k < 0 || static_cast<std::uint64_t>(k) >= folders.size()) {
            throw json::DecodeError("a part names a folder the document does not list");
        }
        part.folders.push_back(folders[static_cast<std::size_t>(k)]);
    }
    part.wasteShare = sharesOf<4>(value, K::kWasteShare);
    part.macFirstShare = sharesOf<3>(value, K::kMacFirstShare);
    requireAPartition(part.wasteShare, part.macFirstShare);
    // Must come before readBreakdown, which writes models and tokens into these turns and takes
    // their number as the number of records to expect.
    part.turns = unpackedTurns(json::requireString(value, K::kTurns));
    readBreakdown(value, part);
    readTodayShares(value, part);
    if (value.contains(K::kUncappedShare))
        part.uncappedShare = sharesOf<7>(value, K::kUncappedShare);
    readShellUses(value, part);
    return part;
}

}  // namespace

void write(json::Writer& out, const FigureParts& parts) {
    // Built once and used for all that follows: entry k of the four folder lists tells of the same
    // folder, and the parts' numbers point into them.
    const FolderTable table = folderTableOf(parts);
    out.beginObject();
    out.key(K::kFolderFileSystems);
    out.beginArray();
    for (const FolderIdentity& identity : table.identities) writeFileSystemIdentity(out, identity);
    out.endArray();
    out.key(K::kFolderMountRootsKnown);
    out.beginArray();
    for (const FolderIdentity& identity : table.identities) out.value(identity.mountRootKnown);
    out.endArray();
    out.key(K::kFolderPlaces);
    out.beginArray();
    for (const FolderIdentity& identity : table.identities) writePlace(out, identity);
    out.endArray();
    out.key(K::kFolders);
    out.beginArray();
    for (const FolderIdentity& identity : table.identities) writeIdentity(out, identity);
    out.endArray();
    out.key(K::kParts);
    out.beginArray();
    for (std::size_t k = 0; k < parts.parts.size(); ++k) {
        // The table has one list of places for each part in the same order, so k fits both.
        writePart(out, parts.parts[k], table.placesOfPart[k]);
    }
    out.endArray();
    out.member(K::kRoot, RawNameText::toStored(parts.root));
    out.key(K::kRootFileSystem);
    writeFileSystemIdentity(out, parts.rootIdentity);
    out.key(K::kRootIdentity);
    writeIdentity(out, parts.rootIdentity);
    out.key(K::kRootMountRootKnown);
    out.value(parts.rootIdentity.mountRootKnown);
    out.key(K::kRootPlace);
    writePlace(out, parts.rootIdentity);
    out.endObject();
}

std::string encode(const FigureParts& parts) {
    json::Writer out;
    write(out, parts);
    return out.take();
}

Json toJson(const FigureParts& parts) {
    // Goes through the text form, so write() alone defines the format and both forms stay the
    // same.
    return json::parse(encode(parts));
}

// Reads in the order of dependence rather than of the keys: folders are completed from their lists
// before any part is read, since partOf copies the identities and would miss what is filled in
// later.
FigureParts fromJson(const Json& document) {
    json::expectObject(document, "parts document");
    FigureParts parts;
    parts.root = RawNameText::fromStored(json::requireString(document, K::kRoot));
    // An empty root is refused at once, as the path of each part is checked against it.
    if (parts.root.empty()) throw json::DecodeError("the parts name no root");
    parts.rootIdentity =
        identityOf(json::requireArray(document, K::kRootIdentity), K::kRootIdentity);
    const bool placesKept = document.contains(K::kRootPlace);
    takePlace(placesKept ? &document[K::kRootPlace] : nullptr, parts.rootIdentity, K::kRootPlace);
    // The flag is looked at only when a place is there for it to speak of. A place without the
    // flag counts as not known for sure.
    if (placesKept) {
        parts.rootIdentity.mountRootKnown =
            json::optionalBool(document, K::kRootMountRootKnown).value_or(false);
    }
    std::vector<FolderIdentity> folders;
    for (const Json& folder : json::requireArray(document, K::kFolders)) {
        // Sets the number and order of the folders; each list read after this one must have the
        // same length.
        folders.push_back(identityOf(folder, K::kFolders));
    }
    if (const Json* places = json::optionalArray(document, K::kFolderPlaces)) {
        if (places->size() != folders.size()) {
            throw json::DecodeError("the folders' places are not one for each folder");
        }
        for (std::size_t k = 0; k < folders.size(); ++k) {
            takePlace(&(*places)[k], folders[k], K::kFolderPlaces);
        }
        // Read only together with the places, whose mount-root flags it qualifies.
        takeMountRootsKnown(json::optionalArray(document, K::kFolderMountRootsKnown), folders);
    }
    if (const Json* identities = json::optionalArray(document, K::kFolderFileSystems)) {
        if (identities->size() != folders.size()) {
            throw json::DecodeError("the folders' file systems are not one for each folder");
        }
        for (std::size_t k = 0; k < folders.size(); ++k) {
            takeFileSystemIdentity((*identities)[k], folders[k]);
        }
    }
    // The key is tested first because the lookup on a constant document needs it to exist.
    if (document.contains(K::kRootFileSystem)) {
        takeFileSystemIdentity(document[K::kRootFileSystem], parts.rootIdentity);
    }
    // A path may come twice, read from other folders (another disk in the place of one), but not
    // from the same ones.
    std::set<std::pair<std::string, std::vector<IdentityKey>>> seen;
    for (const Json& value : json::requireArray(document, K::kParts)) {
        TranscriptPart part = partOf(value, parts.root, folders);
        // Compared by full identity, not by place number, so two table entries that hold the same
        // folder cannot hide a repeated part.
        std::vector<IdentityKey> identities;
        for (const FolderIdentity& f : part.folders) identities.push_back(keyOf(f));
        // The path is copied into the set while the part is still whole; the part is moved into
        // the result only after the test.
        if (!seen.emplace(part.path, std::move(identities)).second) {
            throw json::DecodeError("a part comes twice");
        }
        parts.parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace tolvin::FigurePartsCodec
