/*
 * Converts the summary tree and the record of a failed combination to JSON and back. A tree nests
 * as levels, then nodes, then child hashes, and the arrays are walked front to back both ways,
 * because the tree code finds a node's children by position, not by lookup. Decoding restores the
 * stored shape and values without judging how the levels fit together; extending or recombining a
 * tree runs isWellFormed on it first.
 */
#include "closeout/store/closeout_store_keys.h"
#include "closeout/store/closeout_tree.h"

namespace tolvin {
namespace {

namespace tree_keys = closeout_keys::tree;
namespace failure_keys = closeout_keys::reduce_failure;

json::Json stringsToJson(const std::vector<std::string>& strings) {
    // Starting from an explicit array makes an empty list come out as an empty array, which
    // requireArray can read back.
    json::Json array = json::Json::array();
    for (const std::string& text : strings) array.push_back(text);
    return array;
}

// Keeps order and duplicates. The key serves twice: it finds the array, and it goes along with
// each element as the label for its string conversion.
std::vector<std::string> stringsFromJson(const json::Json& object, const char* key) {
    std::vector<std::string> strings;
    for (const json::Json& element : json::requireArray(object, key)) {
        strings.push_back(json::asString(element, key));
    }
    return strings;
}

}  // namespace

namespace CloseoutTree {

json::Json toJson(const Tree& tree) {
    json::Json levels = json::Json::array();
    for (const Level& level : tree.levels) {
        json::Json nodes = json::Json::array();
        for (const Node& node : level.nodes) {
            nodes.push_back({{tree_keys::kChildHashes, stringsToJson(node.childHashes)},
                             {tree_keys::kSummary, node.summary},
                             {tree_keys::kContentHash, node.contentHash},
                             {tree_keys::kDegraded, node.degraded}});
        }
        levels.push_back({{tree_keys::kNodes, std::move(nodes)}});
    }
    return {{tree_keys::kLevels, std::move(levels)}};
}

Tree treeFromJson(const json::Json& value) {
    json::expectObject(value, "tree");
    Tree tree;
    for (const json::Json& levelValue : json::requireArray(value, tree_keys::kLevels)) {
        json::expectObject(levelValue, tree_keys::kLevels);
        Level level;
        for (const json::Json& nodeValue : json::requireArray(levelValue, tree_keys::kNodes)) {
            json::expectObject(nodeValue, tree_keys::kNodes);
            // The values are positional, so their order must follow Node's fields. The content
            // hash is taken as stored, not derived again as Node::make would be given the chance
            // to do when combining.
            level.nodes.push_back(Node{stringsFromJson(nodeValue, tree_keys::kChildHashes),
                                       json::requireString(nodeValue, tree_keys::kSummary),
                                       json::requireString(nodeValue, tree_keys::kContentHash),
                                       json::requireBool(nodeValue, tree_keys::kDegraded)});
        }
        tree.levels.push_back(std::move(level));
    }
    return tree;
}

}  // namespace CloseoutTree

json::Json toJson(const CloseoutReduceFailure& failure) {
    // Level and batch numbers are written as they stand, counted from 1: the first batch of the
    // lowest level is level 1, batch 1.
    json::Json object = {{failure_keys::kLevel, failure.level},
                         {failure_keys::kBatchIndex, failure.batchIndex},
                         {failure_keys::kChildHashes, stringsToJson(failure.childHashes)},
                         {failure_keys::kKind, std::string(toString(failure.kind))}};
    // Builder::combineInto fills the context size only for a combination too long at the floor,
    // and the cause only for other kinds, so a failure from there carries at most one of the two.
    json::putIfPresent(object, failure_keys::kContextSize, failure.contextSize);
    json::putIfPresent(object, failure_keys::kReportedContextSize, failure.reportedContextSize);
    json::putIfPresent(object, failure_keys::kCause, failure.cause);
    return object;
}

CloseoutReduceFailure reduceFailureFromJson(const json::Json& value) {
    json::expectObject(value, "reduce failure");
    // The kind is stored as the text toString gives, so changing such a text affects records
    // already written.
    return CloseoutReduceFailure{json::requireInt(value, failure_keys::kLevel),
                                 json::requireInt(value, failure_keys::kBatchIndex),
                                 stringsFromJson(value, failure_keys::kChildHashes),
                                 requireFailureKind(value, failure_keys::kKind),
                                 json::optionalInt(value, failure_keys::kContextSize),
                                 json::optionalInt(value, failure_keys::kReportedContextSize),
                                 json::optionalString(value, failure_keys::kCause)};
}

}  // namespace tolvin
