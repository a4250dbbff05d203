/*
 * Computes node identities and checks a tree's shape by child counts alone; whether child hashes
 * match the nodes below is not compared.
 */
#include "closeout/store/closeout_tree.h"

#include <utility>

#include "base/hashing/sha256.h"

namespace tolvin::CloseoutTree {

std::string hash(std::string_view text) {
    return sha256Hex(text);
}

Node Node::make(std::vector<std::string> childHashes, std::string summary, bool degraded) {
    // Hashed before the return moves summary away; the children and the degraded flag do not enter
    // the identity.
    std::string identity = hash(summary);
    return Node{std::move(childHashes), std::move(summary), std::move(identity), degraded};
}

const Node* Tree::rootNode() const {
    if (levels.empty() || levels.back().nodes.empty()) return nullptr;
    return &levels.back().nodes.front();
}

namespace {

std::size_t coverage(const Level& level) {
    std::size_t covered = 0;
    for (const Node& node : level.nodes) covered += node.childHashes.size();
    return covered;
}

}  // namespace

std::size_t firstLevelCoverage(const Tree& tree) {
    return tree.levels.empty() ? 0 : coverage(tree.levels.front());
}

bool isWellFormed(const Tree& tree, std::size_t leafCount) {
    // Five leaves under nodes of 3 and 2 children give coverage 5, so below becomes 2; a next
    // level of one node with 2 children matches and leaves 1, the root.
    std::size_t below = leafCount;
    for (const Level& level : tree.levels) {
        if (level.nodes.empty()) return false;
        for (const Node& node : level.nodes) {
            if (node.childHashes.empty()) return false;
        }
        if (coverage(level) != below) return false;
        below = level.nodes.size();
    }
    return tree.levels.empty() || below == 1;
}

}  // namespace tolvin::CloseoutTree
