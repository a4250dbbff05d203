// What the runner sends a local model server for each kind of request, and how it reads the
// answers: exact prompts, one user message, the server's sampling, the handoff's schema.

#include <gtest/gtest.h>

#include "closeout/engine/tier1_prompts.h"
#include "platform/local_model/fake_model_server.h"

namespace tolvin {
namespace {

using testing::completion;
using testing::FakeModelServer;
using Ordered = nlohmann::ordered_json;
using TextOutcome = ChunkAttemptOutcome<std::string>;
using HandoffOutcome = ChunkAttemptOutcome<GeneratedHandoffResult>;

// The whole request but its prompt: one user message, nothing that changes sampling.
void expectPlainChatRequest(const json::Json& request, const std::string& prompt) {
    // Shared by the text and handoff tests. The caller passes the prompt it expects, and checks
    // "response_format" itself, because that key is where the two kinds of request differ.
    EXPECT_EQ(request.at("model"), "test-model");
    EXPECT_EQ(request.at("stream"), false);
    // Comparing the whole array, not just its first entry, makes an added system message, a second
    // turn or an extra key inside the message fail. In the nested braces the outer pair holds the
    // array's elements; the inner list of pairs turns into one object because each pair starts
    // with a string.
    EXPECT_EQ(request.at("messages"), json::Json::array({{{"role", "user"}, {"content", prompt}}}));
    // Absence is checked rather than a value: even a key sent with a usual default would override
    // what the server is set to use. The key is streamed so that a failure names the one that was
    // found.
    for (const char* key : {"temperature", "top_p", "max_tokens", "seed", "tools"}) {
        EXPECT_FALSE(request.contains(key)) << key;
    }
}

// One canned answer serves both requests. Its leading spaces and final line break are there to
// show that the runner neither trims nor reformats what the model wrote.
TEST(LocalModelRequestsTest, TextRequestsSendTheExactPromptAloneAndReturnTheTextUnchanged) {
    FakeModelServer server;
    server.complete = [](const json::Json&) {
        return FakeModelServer::Response{200, completion("  Done: edited a.cpp.\n")};
    };
    LocalModelTier1Runner runner(server.options());

    EXPECT_EQ(runner.summarizeChunk("user: fix it\nassistant: fixed"),
              TextOutcome::success("  Done: edited a.cpp.\n"));
    EXPECT_EQ(runner.combineBatch({"one", "two", "three"}),
              TextOutcome::success("  Done: edited a.cpp.\n"));
    // A single summary is its own combination; the server is not asked.
    EXPECT_EQ(runner.combineBatch({"only"}), TextOutcome::success("only"));

    const std::vector<json::Json> requests = server.chatRequests();
    // Three calls above leave two requests, since the batch of one is answered locally. This must
    // be an ASSERT: the checks below index both entries, which a shorter list would not have.
    ASSERT_EQ(requests.size(), 2u);
    // The expected text comes from the same Tier1Prompts function, so this pins that nothing is
    // put around the prompt, not how the prompt is worded.
    expectPlainChatRequest(requests[0],
                           Tier1Prompts::summarizeChunk("user: fix it\nassistant: fixed"));
    EXPECT_FALSE(requests[0].contains("response_format"));
    expectPlainChatRequest(requests[1], Tier1Prompts::combineBatch({"one", "two", "three"}));
    EXPECT_FALSE(requests[1].contains("response_format"));
}

TEST(LocalModelRequestsTest, HandoffRequestCarriesTheSchemaInOrderWithItsDescriptions) {
    FakeModelServer server;
    // In a raw string "\n" stays a backslash and an n, as JSON needs it. Decoding turns it into a
    // real line break, so the "- a\n- b" expected below, in an ordinary literal, is two lines.
    server.complete = [](const json::Json&) {
        return FakeModelServer::Response{
            200,
            completion(R"({"state":"S","decisions":"D","next":"N","filesTouched":"- a\n- b",)"
                       R"("docUpdates":[{"path":"docs/a.md","rationale":"R","patch":"+x"}]})")};
    };
    LocalModelTier1Runner runner(server.options());

    EXPECT_EQ(runner.generateHandoff("root summary"),
              HandoffOutcome::success(GeneratedHandoffResult{
                  "S", "D", "N", "- a\n- b", {DocUpdate{"docs/a.md", "R", "+x"}}}));

    // Takes the raw body rather than chatRequests(), because it is parsed twice: once for the
    // shared checks and once into a type that keeps the order of the keys.
    const auto requests = server.http.requestsTo("/v1/chat/completions");
    ASSERT_EQ(requests.size(), 1u);
    const json::Json request = json::parse(requests[0].body);
    expectPlainChatRequest(request, Tier1Prompts::generateHandoff("root summary"));
    // Read with the key order kept, as the server's grammar follows it.
    const Ordered format = Ordered::parse(requests[0].body).at("response_format");
    EXPECT_EQ(format.at("type"), "json_schema");
    EXPECT_EQ(format.at("json_schema").at("name"), "CloseoutGeneratedHandoff");
    // dump() without an indent writes compact text, so this one string comparison covers key
    // order, descriptions and required lists together. Any change to the schema's wording has to
    // be repeated here exactly, including the space that ends many of the pieces, as the pieces
    // are joined with nothing between them.
    EXPECT_EQ(format.at("json_schema").at("schema").dump(),
              R"({"type":"object","properties":{)"
              R"("state":{"type":"string","description":"The STATE section: what has been done )"
              R"(so far in this session. Write at least five full sentences, thorough and )"
              R"(specific, not a short summary."},)"
              R"("decisions":{"type":"string","description":"The DECISIONS section: decisions )"
              R"(made during the session and why. Write at least five full sentences, thorough )"
              R"(and specific."},)"
              R"("next":{"type":"string","description":"The NEXT section: what a fresh chat )"
              R"(should do next. Write at least five full sentences, thorough and specific."},)"
              R"("filesTouched":{"type":"string","description":"The FILES TOUCHED section: every )"
              R"(distinct file path you saw mentioned as touched (in a '[file touched: ...]' )"
              R"(marker) anywhere in the summary below, most-frequently-mentioned first. Each )"
              R"(file goes on its own separate text line, and each line starts with a dash and a )"
              R"(space. Do not use a backslash-n escape sequence anywhere; use an actual line )"
              R"(break between files. Do not put more than one file on the same line, and never )"
              R"(separate files with commas or add annotations like edit counts."},)"
              R"("docUpdates":{"type":"array","description":"Proposed documentation updates )"
              R"(arising from this session. May be an empty list.","items":{"type":"object",)"
              R"("properties":{"path":{"type":"string","description":"Repo-relative file path )"
              R"(this update proposes to touch."},"rationale":{"type":"string","description":)"
              R"("One sentence rationale for the proposed update."},"patch":{"type":"string",)"
              R"("description":"The proposed patch text. This is a proposal only and is never )"
              R"(applied to any repo."}},"required":["path","rationale","patch"],)"
              R"("additionalProperties":false}}},)"
              R"("required":["state","decisions","next","filesTouched","docUpdates"],)"
              R"("additionalProperties":false})");
}

// Strict about what is missing or of the wrong type, not about extras: the unknown key "x" still
// decodes, although the schema sent forbids additional properties. An absent field, an array for a
// string, null for the list, an update without its patch, fenced JSON and a top-level array are
// each refused as a whole, with no partial result.
TEST(LocalModelRequestsTest, HandoffIsDecodedStrictly) {
    struct Case {
        // The text of the model's message, which completion() wraps in a reply. The status is 200
        // in each case, so only the content decides the outcome.
        const char* content;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"state":"S","decisions":"D","next":"N","filesTouched":"","docUpdates":[]})", true},
        {R"({"state":"S","decisions":"D","next":"N","filesTouched":"","docUpdates":[],"x":1})",
         true},
        {R"({"state":"S","decisions":"D","next":"N","docUpdates":[]})", false},
        {R"({"state":"S","decisions":"D","next":"N","filesTouched":["a"],"docUpdates":[]})", false},
        {R"({"state":"S","decisions":"D","next":"N","filesTouched":"","docUpdates":null})", false},
        {R"({"state":"S","decisions":"D","next":"N","filesTouched":"",)"
         R"("docUpdates":[{"path":"a","rationale":"r"}]})",
         false},
        {R"(```json {"state":"S"} ```)", false},
        {R"(["state"])", false},
    };
    // A new server and runner for each case, so that no refused answer can affect the next one.
    for (const Case& c : cases) {
        FakeModelServer server;
        server.complete = [&](const json::Json&) {
            return FakeModelServer::Response{200, completion(c.content)};
        };
        LocalModelTier1Runner runner(server.options());
        const HandoffOutcome outcome = runner.generateHandoff("summary");
        if (c.decodes) {
            // ASSERT, because the next line dereferences the value, which is there to read only on
            // success. A failure here ends the test and leaves the later cases unrun.
            ASSERT_EQ(outcome.kind, HandoffOutcome::Kind::success) << c.content << outcome.reason;
            EXPECT_TRUE(outcome.value->docUpdates.empty());
        } else {
            EXPECT_EQ(outcome.kind, HandoffOutcome::Kind::otherFailure) << c.content;
            // The reason has to mention the schema, so that a failure of another sort, such as one
            // in the connection, does not pass for a refused decode.
            EXPECT_NE(outcome.reason.find("schema"), std::string::npos) << outcome.reason;
        }
    }
}

}  // namespace
}  // namespace tolvin
