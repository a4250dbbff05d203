/*
 * Checks the JavaScript text that hands data to the statement page. renderCall reads a JSON
 * document and writes it out anew, or returns nothing when the input is not one valid object;
 * problemCall takes plain text or nothing and yields a call in both cases. Each call first tests
 * that the page has defined the function, so it does nothing on a page without it.
 */
#include "app/shell/statement_script.h"

#include <gtest/gtest.h>

namespace tolvin::shellapp {
namespace {

TEST(StatementScript, HandsThePageTheObjectWrittenAgainInAscii) {
    const auto call = StatementScript::renderCall(
        "{\n  \"schema\": \"tolvin.receipt.v1\",\n  \"project\": "
        "\"caf\xC3\xA9\xE2\x80\xA8</script>\"\n}");
    EXPECT_EQ(call,
              "window.renderReceipt && window.renderReceipt("
              "{\"project\":\"caf\\u00e9\\u2028</script>\",\"schema\":\"tolvin.receipt.v1\"});");
}

TEST(StatementScript, QuotesAndBackslashesStayInsideTheString) {
    const auto call = StatementScript::renderCall(R"({"model": "a\"); window.pwned = 1; (\\"})");
    EXPECT_EQ(call,
              "window.renderReceipt && window.renderReceipt("
              R"({"model":"a\"); window.pwned = 1; (\\"});)");
}

TEST(StatementScript, ADocumentNestedTooDeepIsNotSent) {
    // The brackets balance, so this is well-formed JSON and only its depth can be the reason for
    // the refusal.
    const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(StatementScript::renderCall(deep), std::nullopt);
}

TEST(StatementScript, SendsNothingButAnObject) {
    // Among these are an object with more text after it, NaN, which JSON does not have, a byte
    // that is not UTF-8, and half of a surrogate pair.
    for (const char* bytes :
         {"", "window.pwned = 1", "{\"a\": 1} ); window.pwned = 1; (", "[1, 2]", "\"text\"", "null",
          "{\"a\": NaN}", "{\"a\": \"\xFF\"}", "{\"a\": \"\\ud800\"}"}) {
        EXPECT_EQ(StatementScript::renderCall(bytes), std::nullopt) << bytes;
    }
}

// Why the figures leave part of the projects out goes to the page as a string it cannot leave,
// in ASCII, whatever a folder's name holds; null clears the line.
TEST(StatementScript, HandsThePageTheProblemAsAStringOrNull) {
    const struct {
        std::optional<std::string> problem;
        const char* call;
    } cases[] = {
        {std::nullopt, "window.renderProblem && window.renderProblem(null);"},
        {"cannot read /home/me/.claude/projects: Permission denied",
         "window.renderProblem && window.renderProblem(\"cannot read "
         "/home/me/.claude/projects: Permission denied\");"},
        {"could not read 1 folder under /p (caf\xC3\xA9\xFF\"); window.pwned = 1; (\"</script>)",
         "window.renderProblem && window.renderProblem(\"could not read 1 folder under /p "
         "(caf\\u00e9\\ufffd\\\"); window.pwned = 1; (\\\"</script>)\");"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatementScript::problemCall(c.problem), c.call) << c.call;
    }
}

}  // namespace
}  // namespace tolvin::shellapp
