#pragma once

// Every JSON key of the parts document ("receipt-parts.json", and the same document inside the
// engine's scratch state), written once for its encoder, its decoder and the tests.

namespace tolvin::figure_parts_keys {

// "receipt-parts.json": the document, with the schema and the generated_at of the receipt whose
// figures it holds.
inline constexpr const char* kSchema = "schema";
inline constexpr const char* kGeneratedAt = "generated_at";
inline constexpr const char* kFigureParts = "figure_parts";

// FigureParts
inline constexpr const char* kRoot = "root";
// The root's established identity (see FigureParts::rootIdentity), as [device, inode].
inline constexpr const char* kRootIdentity = "root_identity";
inline constexpr const char* kFolders = "folders";  // the distinct folder identities
// Where each of those folders was, in the same order, and where the root was: [file system's own
// identity or null, whether a mount root]. Optional: parts written before places were recorded
// have neither.
inline constexpr const char* kFolderPlaces = "folder_places";
inline constexpr const char* kRootPlace = "root_place";
// Whether each of those places, and the root's, tells for sure whether it is a mount root (a
// kernel that cannot tell says "no"). Optional: places without it are taken as not telling.
inline constexpr const char* kFolderMountRootsKnown = "folder_mount_roots_known";
inline constexpr const char* kRootMountRootKnown = "root_mount_root_known";
// The file system's identity of its own of each of those folders, in the same order, and of the
// root's: text, "" where the file system gives none, null where it was not recorded (a part kept
// from an earlier version). Optional: parts written before it was recorded have neither.
inline constexpr const char* kFolderFileSystems = "folder_file_systems";
inline constexpr const char* kRootFileSystem = "root_file_system";
inline constexpr const char* kParts = "parts";

// TranscriptPart
inline constexpr const char* kPath = "path";
inline constexpr const char* kChat = "chat";
inline constexpr const char* kPartFolders = "folders";  // places in the document's folders
inline constexpr const char* kWasteShare = "waste_share";
inline constexpr const char* kMacFirstShare = "mac_first_share";
inline constexpr const char* kTurns = "turns";
// Optional, written by this version on: the project, the models and each turn's model and tokens
// (its breakdown), and the shares of the pass over today.
inline constexpr const char* kProject = "project";
inline constexpr const char* kModels = "models";
inline constexpr const char* kTurnUsage = "turn_usage";
// Optional: each shell command's template and instant, packed (see TranscriptPart::shellUses).
inline constexpr const char* kShellUses = "shell_uses";
inline constexpr const char* kTodayStart = "today_start";
inline constexpr const char* kTodayWasteShare = "today_waste_share";
inline constexpr const char* kTodayMacFirstShare = "today_mac_first_share";
// Optional: the shares of the chat's uncapped estimates (see TranscriptPart::uncappedShare).
inline constexpr const char* kUncappedShare = "uncapped_share";

}  // namespace tolvin::figure_parts_keys
