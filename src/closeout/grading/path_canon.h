#pragma once

// Turns the paths a handoff cites (list lines, documentation-update paths, prose) into
// comparable absolute paths. Nothing is case-folded and nothing touches the file system except
// the home-folder lookup for "~/", which goes through the file-system seam.
//
// A canonical path may lie outside the repository root: absolute citations, "~/" and ".."
// are resolved as written. Such paths serve comparison and existence tests only. Anything
// that would open, reveal or change a cited file must go through canonicalizeWithinRoot (or
// isWithinRoot), which refuses every path that leaves the root.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin::PathCanon {

// Removes one leading "- ", "+ " or "* ", then a numbered marker (digits, "." or ")", white
// space); trims spaces and tabs before and after.
std::string stripLineMarkers(std::string_view line);

// Removes trailing balanced parenthesised groups, one after another, then everything from the
// first ":" on; trims spaces and tabs.
std::string stripAnnotations(std::string_view line);

// The absolute, standardised path a cited text names, or nothing when it names no file (empty,
// ".", "/", "~", or ending in "/" once markers, annotations and leading "./" are gone).
std::optional<std::string> canonicalize(std::string_view cited, std::string_view root,
                                        const FileSystem& fm);

// Removes empty and "." components and resolves ".." lexically; no trailing "/" remains.
std::string standardizePath(std::string_view path);

// Maximal runs of letters, numbers, "_", "-", "." and "/", trailing dots removed, kept when the
// part after their last "/" holds a dot. In order of appearance, repeats kept.
std::vector<std::string> extractPathTokens(std::string_view text);

// "~" + token when the source text holds exactly that, else the token.
std::string tildeReattached(const std::string& token, std::string_view text);

// The distinct canonical paths of the text's path tokens (tildes not put back).
std::set<std::string> canonicalTokenSet(std::string_view text, std::string_view root,
                                        const FileSystem& fm);

// Whether a grapheme cluster belongs to a path token: a letter or number (by its first code
// point), "_", "-", "." or "/".
bool isPathCharacter(std::string_view cluster);

// Whether a canonical path is the root or lies below it (lexically; the root is standardised
// first). Symbolic links inside the root are not followed, so an opener must still refuse to
// follow links out of the root.
bool isWithinRoot(std::string_view canonicalPath, std::string_view root);

// canonicalize, kept only when the result lies within the root.
std::optional<std::string> canonicalizeWithinRoot(std::string_view cited, std::string_view root,
                                                  const FileSystem& fm);

}  // namespace tolvin::PathCanon
