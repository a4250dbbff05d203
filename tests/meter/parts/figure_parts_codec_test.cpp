#include "meter/parts/figure_parts_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "base/text/base64.h"
#include "meter/parts/figure_parts_keys.h"

namespace tolvin {
namespace {

namespace K = figure_parts_keys;
using json::Json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A root with a project folder and a chat's sub-agent folder: a name that is not UTF-8, an inode
// and a file system's identity past the signed range, a turn without a request id or an instant,
// a folder whose place is not known.
FigureParts someParts() {
    constexpr std::uint64_t kDisk = 0xF1E2D3C4B5A69788ull;
    FolderIdentity root{2049, 17, kDisk}, project{2049, 9223372036854775809ull, kDisk},
        chat{2049, 40, kDisk}, subagents{2049, 41, kDisk};
    for (FolderIdentity* folder : {&root, &project, &chat, &subagents}) {
        folder->fileSystemIdentity = "uuid:b2b8b85697494a9082a48084026450dc";
    }
    FigureParts parts;
    parts.root = "/home/ada/.claude/projects";
    parts.rootIdentity = root;
    TranscriptPart main;
    main.path = parts.root + "/-home-ada-caf\xE9/s1.jsonl";
    main.chat = parts.root + "/-home-ada-caf\xE9" + '\0' + "s1";
    main.folders = {project, root};
    main.wasteShare = {0.25, 0, 0.125, 0.0625};
    main.macFirstShare = {0, 0.5, 0};
    main.turns = {{42, 0.015, 1786269600.25}, {0, 0, kNaN}, {~0ull, 1e-9, 0}};
    TranscriptPart agent;
    agent.path = parts.root + "/-home-ada-caf\xE9/s1/subagents/a.jsonl";
    agent.chat = main.chat;
    agent.folders = {subagents, chat, project, root};
    agent.turns = {{42, 0.015, 1786269600.25}};
    // Parts with their breakdown, one with today's shares; the empty one as an earlier version
    // wrote it.
    for (TranscriptPart* part : {&main, &agent}) {
        part->hasBreakdown = true;
        part->project = "caf\u00e9";
    }
    main.models = {"claude-opus-5", "claude-haiku-4"};
    main.turns[0].model = 1;
    main.turns[0].tokens = {3, 1200, 9223372036854775807, 0};
    main.todayStart = 1786233600;
    main.todayWasteShare = {0.5, 0, 0, 0.25};
    main.todayMacFirstShare = {0, 0, 0.125};
    agent.models = {"claude-opus-5"};
    agent.turns[0].tokens = {1, 2, 3, 4};
    // Shell uses: a hash past the signed range and a line without a timestamp; none in a
    // transcript that ran no shell command.
    main.shellUses = {{0xFEDCBA9876543210ull, 1786269600.5}, {1, kNaN}, {0xFEDCBA9876543210ull, 0}};
    agent.shellUses.emplace();
    parts.parts = {main, agent, {}};
    parts.parts[2].path = parts.root + "/p/empty.jsonl";
    parts.parts[2].chat = parts.root + "/p" + '\0' + "empty";
    parts.parts[2].folders = {{7, 8}, root};
    // The same path read from another disk in the project folder's place: another transcript.
    parts.parts.push_back(parts.parts[0]);
    parts.parts.back().folders = {{2050, 9, 77, true}, root};
    // And again from a bind mount of the same folder: the same numbers, another place.
    parts.parts.push_back(parts.parts[0]);
    parts.parts.back().folders = {{2049, 9223372036854775809ull, kDisk, true}, root};
    // And from a FUSE mount, whose file system gives no identity of its own.
    parts.parts.push_back(parts.parts[0]);
    parts.parts.back().folders = {{40, 9, std::nullopt, true}, root};
    parts.parts.back().folders[0].fileSystemIdentity = "";
    // And from a kernel that could not tell whether the folder is a mount root.
    parts.parts.push_back(parts.parts[0]);
    parts.parts.back().folders = {{2049, 9223372036854775809ull, kDisk, false, false}, root};
    return parts;
}

TEST(FigurePartsCodecTest, ADocumentReadsBackAsItsParts) {
    for (const FigureParts& parts : {someParts(), FigureParts{"/r", {1, 2}, {}}}) {
        const Json document = FigurePartsCodec::toJson(parts);
        EXPECT_EQ(FigurePartsCodec::fromJson(json::parse(json::encode(document, false))), parts);
    }
    const Json document = FigurePartsCodec::toJson(someParts());
    EXPECT_EQ(document[K::kFolders].size(), 9u) << "identities that parts share are listed once";
    EXPECT_EQ(document[K::kParts][0][K::kTurns].get<std::string>().size(), 3u * 32)
        << "a turn is 24 bytes, 32 characters";
}

// A document an earlier version wrote has no breakdown, no shares of today and no shell uses: it
// reads as parts without them, whose totals still count and which add no shell use.
TEST(FigurePartsCodecTest, ADocumentOfAnEarlierVersionReadsWithoutTheBreakdown) {
    Json document = FigurePartsCodec::toJson(someParts());
    for (Json& part : document[K::kParts]) {
        for (const char* key : {K::kProject, K::kModels, K::kTurnUsage, K::kTodayStart,
                                K::kTodayWasteShare, K::kTodayMacFirstShare, K::kShellUses}) {
            part.erase(key);
        }
    }
    FigureParts expected = someParts();
    for (TranscriptPart& part : expected.parts) {
        part.hasBreakdown = false;
        part.project.clear();
        part.models.clear();
        part.todayStart.reset();
        part.todayWasteShare = {};
        part.todayMacFirstShare = {};
        part.shellUses.reset();
        for (PartTurn& turn : part.turns) turn = {turn.key, turn.spentUsd, turn.instant};
    }
    EXPECT_EQ(FigurePartsCodec::fromJson(document), expected);
}

TEST(FigurePartsCodecTest, AFigureThatIsNotFiniteIsNotWritten) {
    for (const auto& spoil : std::vector<std::function<void(FigureParts&)>>{
             [](FigureParts& p) { p.parts[0].turns[0].spentUsd = kNaN; },
             [](FigureParts& p) { p.parts[0].turns[0].instant = INFINITY; },
             [](FigureParts& p) { p.parts[0].wasteShare[1] = INFINITY; }}) {
        FigureParts parts = someParts();
        spoil(parts);
        EXPECT_THROW(FigurePartsCodec::toJson(parts), json::EncodeError);
    }
}

// A document of parts an earlier version wrote, without places, reads as parts whose places are
// not known; one with places reads for an earlier version (which ignores them) as before.
TEST(FigurePartsCodecTest, PlacesAreKeptBesideTheNumbersAnEarlierVersionReads) {
    Json document = FigurePartsCodec::toJson(someParts());
    for (const Json& folder : document[K::kFolders]) EXPECT_EQ(folder.size(), 2u) << "a pair";
    EXPECT_EQ(document[K::kRootIdentity], Json::array({2049, 17}));
    for (const char* key :
         {K::kFolderPlaces, K::kRootPlace, K::kFolderFileSystems, K::kRootFileSystem}) {
        document.erase(key);
    }
    FigureParts withoutPlaces = someParts();
    withoutPlaces.rootIdentity = {2049, 17};
    for (TranscriptPart& part : withoutPlaces.parts) {
        for (FolderIdentity& folder : part.folders) folder = {folder.device, folder.inode};
    }
    // The bind mount's part, the FUSE one, the one whose mount root was not told, and the one
    // they repeat are no longer told apart.
    for (int k = 0; k < 3; ++k) {
        withoutPlaces.parts.pop_back();
        document[K::kParts].erase(document[K::kParts].size() - 1);
    }
    EXPECT_EQ(FigurePartsCodec::fromJson(document), withoutPlaces);
}

// Places written before it was recorded whether each tells its mount root read as not telling
// it: a kernel that could not tell wrote "no mount root" all the same.
TEST(FigurePartsCodecTest, PlacesWithoutTheirMountRootToldReadAsNotKnowingIt) {
    Json document = FigurePartsCodec::toJson(someParts());
    document.erase(K::kFolderMountRootsKnown);
    document.erase(K::kRootMountRootKnown);
    FigureParts expected = someParts();
    expected.rootIdentity.mountRootKnown = false;
    for (TranscriptPart& part : expected.parts) {
        for (FolderIdentity& folder : part.folders) folder.mountRootKnown = false;
    }
    // The part whose mount root was not told now repeats the first.
    expected.parts.pop_back();
    document[K::kParts].erase(document[K::kParts].size() - 1);
    EXPECT_EQ(FigurePartsCodec::fromJson(document), expected);
}

// The file systems' own identities are written beside the places an earlier version reads and
// judges by: a document without them reads as not knowing them, which "" (a file system that
// gives none) is not.
TEST(FigurePartsCodecTest, FileSystemsOwnIdentitiesAreKeptApartFromNoneRecorded) {
    const Json written = FigurePartsCodec::toJson(someParts());
    EXPECT_EQ(written[K::kRootFileSystem], "uuid:b2b8b85697494a9082a48084026450dc");
    EXPECT_EQ(written[K::kFolderFileSystems][4], nullptr) << "kept from an earlier version";
    EXPECT_EQ(written[K::kFolderFileSystems][7], "") << "FUSE";
    EXPECT_EQ(written[K::kRootPlace], Json::array({-0x0E1D2C3B4A596878ll, false}));
    Json document = written;
    document.erase(K::kFolderFileSystems);
    document.erase(K::kRootFileSystem);
    FigureParts expected = someParts();
    expected.rootIdentity.fileSystemIdentity.reset();
    for (TranscriptPart& part : expected.parts) {
        for (FolderIdentity& folder : part.folders) folder.fileSystemIdentity.reset();
    }
    // The FUSE part now repeats the bind mount's but for its numbers: still another.
    EXPECT_EQ(FigurePartsCodec::fromJson(document), expected);
}

// One packed turn, for the documents below.
std::string turnText(double spent, double instant) {
    std::string bytes(8, '\0');
    for (double value : {spent, instant}) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int shift = 0; shift < 64; shift += 8)
            bytes += static_cast<char>(bits >> shift & 0xFF);
    }
    return base64::encode(bytes);
}

// One packed shell use of template 0 at `instant`.
std::string shellUseText(double instant) {
    return base64::encode(base64::decode(turnText(0, instant))->substr(8));
}

TEST(FigurePartsCodecTest, ADamagedDocumentIsRefusedWhole) {
    struct Case {
        const char* what;
        std::function<void(Json&)> damage;
    };
    auto part = [](Json& d) -> Json& { return d[K::kParts][0]; };
    const Case cases[] = {
        {"turns cut short",
         [&](Json& d) { part(d)[K::kTurns] = base64::encode(std::string(23, 'x')); }},
        {"turns not base64", [&](Json& d) { part(d)[K::kTurns] = "AAAA*AAA"; }},
        {"a negative spend", [&](Json& d) { part(d)[K::kTurns] = turnText(-1, 0); }},
        // No line gives a turn that dear, and two of $1e308 add up to infinity.
        {"a turn of $1e15", [&](Json& d) { part(d)[K::kTurns] = turnText(1e15, 0); }},
        {"a turn of $1e308", [&](Json& d) { part(d)[K::kTurns] = turnText(1e308, 0); }},
        {"shares claiming more than the spend",
         [&](Json& d) {
             part(d)[K::kWasteShare] = Json::array({0.75, 0, 0, 0.5});
         }},
        {"a share of 1e300", [&](Json& d) { part(d)[K::kMacFirstShare][0] = 1e300; }},
        {"today's shares claiming more than the spend",
         [&](Json& d) { part(d)[K::kTodayWasteShare][0] = 1.5; }},
        {"today's shares without their day", [&](Json& d) { part(d)[K::kTodayStart] = "x"; }},
        {"today's day without its shares", [&](Json& d) { part(d).erase(K::kTodayWasteShare); }},
        {"a token count past the 64-bit range",
         [&](Json& d) {
             part(d)[K::kTurnUsage] =
                 base64::encode(std::string(1, '\0') + std::string(9, '\x80') + '\x01' +
                                std::string(3, '\0') + std::string(10, '\0'));
         }},
        {"a token count longer than 64 bits",
         [&](Json& d) {
             part(d)[K::kTurnUsage] = base64::encode(
                 std::string(1, '\0') + std::string(10, '\xFF') + '\x01' + std::string(13, '\0'));
         }},
        {"a model the part does not list",
         [&](Json& d) {
             part(d)[K::kTurnUsage] =
                 base64::encode(std::string("\x02\0\0\0\0", 5) + std::string(10, '\0'));
         }},
        {"usage for a turn too few",
         [&](Json& d) { part(d)[K::kTurnUsage] = base64::encode(std::string(10, '\0')); }},
        {"usage for a turn too many",
         [&](Json& d) { part(d)[K::kTurnUsage] = base64::encode(std::string(20, '\0')); }},
        {"a breakdown without its models", [&](Json& d) { part(d).erase(K::kModels); }},
        {"a model as a number", [&](Json& d) { part(d)[K::kModels][0] = 5; }},
        {"a spend that is not a number", [&](Json& d) { part(d)[K::kTurns] = turnText(kNaN, 0); }},
        {"an infinite instant", [&](Json& d) { part(d)[K::kTurns] = turnText(1, -INFINITY); }},
        {"turns as numbers",
         [&](Json& d) {
             part(d)[K::kTurns] = Json::array({1, 2});
         }},
        {"shell uses cut short",
         [&](Json& d) { part(d)[K::kShellUses] = base64::encode(std::string(15, 'x')); }},
        {"shell uses not base64", [&](Json& d) { part(d)[K::kShellUses] = "AAAA*AAA"; }},
        {"a shell use at an infinite instant",
         [&](Json& d) { part(d)[K::kShellUses] = shellUseText(INFINITY); }},
        {"shell uses as numbers", [&](Json& d) { part(d)[K::kShellUses] = Json::array({1, 2}); }},
        {"a path outside the root", [&](Json& d) { part(d)[K::kPath] = "/elsewhere/p/s.jsonl"; }},
        {"a path climbing out",
         [&](Json& d) { part(d)[K::kPath] = "/home/ada/.claude/projects/../s.jsonl"; }},
        {"a folder too few", [&](Json& d) { part(d)[K::kPartFolders].erase(0); }},
        {"a folder the document lacks", [&](Json& d) { part(d)[K::kPartFolders][0] = 5; }},
        {"a negative folder place", [&](Json& d) { part(d)[K::kPartFolders][0] = -1; }},
        {"a share too many", [&](Json& d) { part(d)[K::kMacFirstShare].push_back(0); }},
        {"a negative share", [&](Json& d) { part(d)[K::kWasteShare][0] = -0.5; }},
        {"a share as text", [&](Json& d) { part(d)[K::kWasteShare][0] = "0.5"; }},
        {"a part twice",
         [&](Json& d) {
             d[K::kParts][1][K::kPath] = part(d)[K::kPath];
             d[K::kParts][1][K::kPartFolders] = part(d)[K::kPartFolders];
         }},
        {"no chat", [&](Json& d) { part(d).erase(K::kChat); }},
        {"an empty root", [&](Json& d) { d[K::kRoot] = ""; }},
        {"an identity of three numbers", [&](Json& d) { d[K::kFolders][0].push_back(1); }},
        {"an identity with a fraction", [&](Json& d) { d[K::kRootIdentity][1] = 1.5; }},
        {"a Boolean for an inode", [&](Json& d) { d[K::kRootIdentity][1] = true; }},
        {"parts as an object", [&](Json& d) { d[K::kParts] = Json::object(); }},
        {"a place too few", [&](Json& d) { d[K::kFolderPlaces].erase(0); }},
        {"a place with a text for a file system", [&](Json& d) { d[K::kRootPlace][0] = "2049"; }},
        {"a place with a number for a mount root", [&](Json& d) { d[K::kRootPlace][1] = 1; }},
        {"places as an object", [&](Json& d) { d[K::kFolderPlaces] = Json::object(); }},
        {"a mount root told too few", [&](Json& d) { d[K::kFolderMountRootsKnown].erase(0); }},
        {"a number for a mount root told", [&](Json& d) { d[K::kFolderMountRootsKnown][0] = 1; }},
        {"a text for the root's mount root told",
         [&](Json& d) { d[K::kRootMountRootKnown] = "true"; }},
        {"a file system too few", [&](Json& d) { d[K::kFolderFileSystems].erase(0); }},
        {"a number for a file system", [&](Json& d) { d[K::kFolderFileSystems][0] = 2049; }},
        {"a Boolean for the root's file system", [&](Json& d) { d[K::kRootFileSystem] = true; }},
        {"file systems as an object", [&](Json& d) { d[K::kFolderFileSystems] = Json::object(); }},
    };
    for (const Case& c : cases) {
        Json document = FigurePartsCodec::toJson(someParts());
        c.damage(document);
        EXPECT_THROW(FigurePartsCodec::fromJson(document), json::DecodeError) << c.what;
    }
}

}  // namespace
}  // namespace tolvin
