// Where the runner looks for a server and what it reports: loopback URLs only, the usual ports
// when nothing is configured, the reasons for a missing server or model, and the context size
// and token counts a server offers or the estimates in their place.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <memory>
#include <variant>
#include <vector>

#include "platform/local_model/fake_model_server.h"
#include "platform/local_model/local_model_endpoint.h"
#include "platform/local_model/local_model_http.h"
#include "platform/local_model/socket_table_lines.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using testing::FakeModelServer;
using Response = FakeModelServer::Response;

TEST(LocalModelEndpointTest, OnlyLoopbackUrlsAreAccepted) {
    const std::pair<const char*, const char*> accepted[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080"},
        {"http://LocalHost:11434/", "http://LocalHost:11434"},
        {"http://[::1]:1234/v1", "http://[::1]:1234"},
        {"https://127.9.8.7/llm", "https://127.9.8.7/llm"},
    };
    for (const auto& [url, base] : accepted) {
        auto result = LocalModelEndpoint::baseUrl(url);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << url;
        EXPECT_EQ(std::get<std::string>(result), base);
    }
    // Names such as 127.0.0.1.example.com only begin like loopback ones, so comparing the start of
    // the host would not be enough. A URL with a user name and password is refused even though its
    // host is loopback, and so is an address without a scheme.
    for (const char* url : {"http://example.com:8080", "http://10.0.0.5:8080", "http://[::2]:8080",
                            "http://127.0.0.1.example.com/", "http://localhost.example.com",
                            "http://0.0.0.0:8080", "ftp://127.0.0.1/", "file:///tmp/x",
                            "127.0.0.1:8080", "http://user:pw@127.0.0.1/", "not a url"}) {
        EXPECT_TRUE(
            std::holds_alternative<LocalModelEndpoint::Refused>(LocalModelEndpoint::baseUrl(url)))
            << url;
    }
}

// An IPv4 address of this computer outside 127.0.0.0/8, or nothing.
std::optional<std::string> nonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer has to be tested
        // before the family is read through it.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if ((ntohl(address.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

// Whatever name a URL uses, a host name that resolves elsewhere included, the request layer
// itself opens no socket to an address outside the loopback range.
TEST(LocalModelEndpointTest, NoConnectionIsMadeToAnAddressOffLoopback) {
    const std::optional<std::string> address = nonLoopbackAddress();
    if (!address) GTEST_SKIP() << "this computer has no address outside the loopback range";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Listening on every address makes this one socket reachable both from outside and through
    // loopback, which the second half of the test needs.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof any;
    // The port is still zero from the initializer, so the kernel picks a free one; getsockname
    // below writes it back into `any`.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length), 0);
    const std::string port = std::to_string(ntohs(any.sin_port));

    LocalModelHttp::Limits limits;
    limits.totalTimeout = std::chrono::seconds(2);
    const LocalModelHttp::Answer answer =
        LocalModelHttp::get("http://" + *address + ":" + port + "/v1/models", limits);
    EXPECT_FALSE(answer.ok());
    // No accept is needed to notice a connection: once the kernel has queued one, the listener
    // becomes readable. No event within 200 ms therefore means that none arrived.
    pollfd pending{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 200), 0) << "a connection reached " << *address;

    // The same listener is reached through loopback, so the refusal above was the address's.
    limits.totalTimeout = std::chrono::milliseconds(200);
    // Nothing ever answers on the listener, so this request can only end at its 200 ms limit. Its
    // answer is ignored; only the queued connection counts.
    LocalModelHttp::get("http://127.0.0.1:" + port + "/v1/models", limits);
    EXPECT_EQ(::poll(&pending, 1, 2000), 1);
    ::close(listener);
}

TEST(LocalModelAvailabilityTest, ANonLoopbackUrlIsRefusedWithoutAnyRequest) {
    LocalModelRunnerOptions options;
    options.url = "http://192.0.2.1:8080";
    std::string whyNot;
    // Null even though a URL is configured: a refused address cannot become acceptable later,
    // unlike a configured server that is merely down.
    EXPECT_EQ(LocalModelTier1Runner::ifServer(options, &whyNot), nullptr);
    EXPECT_NE(whyNot.find("loopback"), std::string::npos) << whyNot;

    // Built directly, without ifServer, the runner still applies the refusal itself and reports it
    // as an outcome, so the rule does not depend on how the runner was made.
    LocalModelTier1Runner runner(options);
    EXPECT_EQ(runner.checkAvailability(), Tier1Availability::unavailable("deviceNotEligible"));
    const auto outcome = runner.summarizeChunk("secret transcript");
    EXPECT_EQ(outcome.kind, ChunkAttemptOutcome<std::string>::Kind::otherFailure);
    EXPECT_NE(outcome.reason.find("transcripts never leave this computer"), std::string::npos);
}

TEST(LocalModelAvailabilityTest, NoServerAnywhereIsDeviceNotEligible) {
    testing::ClosedPort llama, ollama, configured;
    LocalModelRunnerOptions options;
    options.probeUrls = {llama.url(), ollama.url()};
    std::string whyNot;
    EXPECT_EQ(LocalModelTier1Runner::ifServer(options, &whyNot), nullptr);
    // The second address appears in the reason, so the search did not end at the first refused
    // connection.
    EXPECT_NE(whyNot.find(ollama.url()), std::string::npos) << whyNot;

    LocalModelTier1Runner probing(options);
    EXPECT_EQ(probing.checkAvailability(), Tier1Availability::unavailable("deviceNotEligible"));
    // Size and token count stay usable without a server: the size is the fixed fallback and eight
    // characters are estimated as 2 tokens.
    EXPECT_EQ(probing.contextSize(), Tier1Runner::kFallbackContextSize);
    EXPECT_FALSE(probing.tokensAreMeasured());
    EXPECT_EQ(probing.measureTokens("12345678"), 2);
    EXPECT_EQ(probing.summarizeChunk("x").kind,
              ChunkAttemptOutcome<std::string>::Kind::otherFailure);

    // A configured server that is down may come up later: the runner is kept.
    options.url = configured.url();
    EXPECT_NE(LocalModelTier1Runner::ifServer(options), nullptr);
    LocalModelTier1Runner down(options);
    EXPECT_EQ(down.checkAvailability(), Tier1Availability::unavailable("deviceNotEligible"));
    // Work sent to a server that is down comes back as an outcome with a reason a person can read.
    EXPECT_NE(down.generateHandoff("s").reason.find("no local model server answers at"),
              std::string::npos);
}

TEST(LocalModelAvailabilityTest, AServerOnAUsualPortIsFound) {
    FakeModelServer server;
    testing::ClosedPort first;
    LocalModelRunnerOptions options = server.options();
    // server.options() configures the URL, so it is cleared to make the runner search the probe
    // list. The closed port comes first there, so the search has to go on after a refused
    // connection.
    options.url.reset();
    options.probeUrls = {first.url(), server.http.url()};
    std::unique_ptr<LocalModelTier1Runner> runner = LocalModelTier1Runner::ifServer(options);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->checkAvailability(), Tier1Availability::available());
    EXPECT_EQ(runner->summarizeChunk("x"), ChunkAttemptOutcome<std::string>::success("a summary"));
}

// Loopback is this computer, not this user: a server, configured or on a usual port, is asked
// only while everything listening on its port runs for this user or as a system service (a
// packaged model server has a system account of its own). Another person's is never sent
// anything, and is said once.
TEST(LocalModelAvailabilityTest, OnlyServersOfThisUserOrTheSystemAreAsked) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the fixture tables are a little-endian kernel's";
    }
    constexpr uid_t kUser = 1002;
    struct Case {
        const char* name;
        uid_t listener;
        bool used;
    };
    // The boundary is the 1000 given to TrustedAccounts below: 999 still counts as a system
    // account, 1000 is already a person's, and 1002 passes only because it is the user's own.
    const Case cases[] = {
        {"this user's", kUser, true},
        {"a system service's", 999, true},
        {"root's", 0, true},
        {"the first person's", 1000, false},
        {"another person's", 65534, false},
    };
    for (const bool configured : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (configured ? " at the configured address" : " on a usual port"));
            FakeModelServer server;
            LocalModelRunnerOptions options = server.options();
            if (!configured) {
                // Copied before the reset, which leaves no URL to read.
                options.probeUrls = {*options.url};
                options.url.reset();
            }
            // Only the table is made up; the verdict comes from the real ownerOf, so its reading
            // of the rows is tested without needing other accounts. `uid` is captured by value
            // because the callback is kept in the options.
            options.listenerOwner = [uid = c.listener](const LoopbackListener::Destination& to) {
                return LoopbackListener::ownerOf(to, TrustedAccounts{kUser, 1000},
                                                 {testing::tcpTableListeningOn(to.port, uid)});
            };
            // Shared, because the options and the callback in them are copied; each copy of the
            // callback then adds to the same list.
            auto notes = std::make_shared<std::vector<std::string>>();
            options.note = [notes](const std::string& line) { notes->push_back(line); };

            LocalModelTier1Runner runner(options);
            EXPECT_EQ(runner.checkAvailability() == Tier1Availability::available(), c.used);
            EXPECT_EQ(runner.summarizeChunk("secret transcript").kind ==
                          ChunkAttemptOutcome<std::string>::Kind::success,
                      c.used);
            // A refused server must not even be asked for its model list, so its request log stays
            // empty.
            EXPECT_EQ(server.http.requests().empty(), !c.used);
            // Said once per address and process (a port may come round again).
            EXPECT_LE(notes->size(), c.used ? 0u : 1u);
            for (const std::string& note : *notes) {
                EXPECT_NE(note.find("the server at " + server.http.url() +
                                    " is not used as the local model: a connection to it may "
                                    "reach the listener on " +
                                    server.http.url().substr(std::string("http://").size()) +
                                    ", which runs under another person's account"),
                          std::string::npos)
                    << note;
            }
        }
    }
}

// Another person's server on the same port of another loopback address (127.0.0.2, ::1) is a
// neighbour: a connection to 127.0.0.1 never reaches it, so this user's server there is used.
TEST(LocalModelAvailabilityTest, ANeighboursServerOnAnotherLoopbackAddressLeavesOursInUse) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the fixture tables are a little-endian kernel's";
    }
    constexpr uid_t kUser = 1002;
    FakeModelServer server;
    LocalModelRunnerOptions options = server.options();
    options.listenerOwner = [](const LoopbackListener::Destination& to) {
        // The tables hold a port as four hexadecimal digits: 8080 is written 1F90.
        const std::string port = fmt::format("{:04X}", to.port);
        const std::string tcp =
            testing::kTcpHeading +
            testing::socketLine("0100007F:" + port, "0A", std::to_string(kUser)) +
            testing::socketLine("0200007F:" + port, "0A", "1001");
        // This is ::1 as four 32-bit words, each in little-endian order, so the final 00000001
        // appears as 01000000.
        const std::string tcp6 =
            testing::kTcp6Heading +
            testing::socketLine("00000000000000000000000001000000:" + port, "0A", "1001");
        return LoopbackListener::ownerOf(to, TrustedAccounts{kUser, 1000}, {tcp, tcp6});
    };
    auto notes = std::make_shared<std::vector<std::string>>();
    options.note = [notes](const std::string& line) { notes->push_back(line); };
    LocalModelTier1Runner runner(options);
    EXPECT_EQ(runner.checkAvailability(), Tier1Availability::available());
    EXPECT_EQ(runner.summarizeChunk("x").kind, ChunkAttemptOutcome<std::string>::Kind::success);
    EXPECT_FALSE(server.http.requests().empty());
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(notes->empty()) << notes->front();
}

// The owner is asked again right before each request: the server found earlier may have
// stopped and another person's taken its port, at a configured address as on a usual port.
TEST(LocalModelAvailabilityTest, AServerWhosePortWasTakenOverIsSentNothingMore) {
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "configured" : "on a usual port");
        FakeModelServer server;
        LocalModelRunnerOptions options = server.options();
        if (!configured) {
            options.probeUrls = {*options.url};
            options.url.reset();
        }
        // Shared with the callback, so the test can change the owner after the runner has taken
        // its copy of the options.
        auto owner = std::make_shared<LoopbackListener::Owner>(LoopbackListener::Owner::trusted);
        options.listenerOwner = [owner](const LoopbackListener::Destination&) {
            return LoopbackListener::Verdict{*owner, "127.0.0.1:8080"};
        };
        auto notes = std::make_shared<std::vector<std::string>>();
        options.note = [notes](const std::string& line) { notes->push_back(line); };

        LocalModelTier1Runner runner(options);
        EXPECT_EQ(runner.checkAvailability(), Tier1Availability::available());
        // Counted after the availability check, whose own requests are allowed. From here on the
        // number must not grow.
        const std::size_t asked = server.http.requests().size();
        *owner = LoopbackListener::Owner::otherPerson;
        // Counting tokens on the server would send it the transcript as well, so this request is
        // withheld too and the local estimate takes its place.
        EXPECT_EQ(runner.measureTokens("secret transcript words"),
                  Tier1Runner::estimatedTokens("secret transcript words"));
        EXPECT_EQ(runner.summarizeChunk("secret transcript").kind,
                  ChunkAttemptOutcome<std::string>::Kind::otherFailure);
        EXPECT_EQ(server.http.requests().size(), asked);
        // Two refused calls, one note.
        EXPECT_EQ(notes->size(), 1u);

        *owner = LoopbackListener::Owner::nobody;
        // With no listener left the result is the same as for a missing server, and again nothing
        // is sent to find that out.
        EXPECT_EQ(runner.checkAvailability(), Tier1Availability::unavailable("deviceNotEligible"));
        EXPECT_EQ(server.http.requests().size(), asked);
        std::string whyNot;
        // `options` still holds the owner callback, so this new lookup also finds nobody
        // listening. Only the configured address is worth keeping a runner for.
        EXPECT_EQ(LocalModelTier1Runner::ifServer(options, &whyNot) != nullptr, configured)
            << "a configured server may start later; none on a usual port is none";
    }
}

TEST(LocalModelAvailabilityTest, ServersWithoutAUsableModelOrThatMisbehave) {
    struct Case {
        const char* name;
        int modelsStatus;
        std::string models;
        std::optional<std::string> modelName;
        const char* reason;
    };
    // An empty list, a 503 while loading, a missing name and cloud models all mean that the server
    // is there but has no model to use yet, modelNotReady. A list that cannot be parsed or a 404
    // says nothing about models and gives unknown. The cloud tag counts as ":cloud" or as a
    // "-cloud" ending, in capitals too.
    const Case cases[] = {
        {"no models", 200, R"({"object":"list","data":[]})", std::nullopt, "modelNotReady"},
        {"loading", 503, R"({"error":{"code":503,"message":"Loading model"}})", std::nullopt,
         "modelNotReady"},
        {"named model missing", 200, R"({"data":[{"id":"llama3"}]})", "qwen", "modelNotReady"},
        {"named model present", 200, R"({"data":[{"id":"llama3"},{"id":"qwen"}]})", "qwen", ""},
        // A local Ollama hands models tagged "cloud" to its maker's servers: never used.
        {"cloud model listed first", 200,
         R"({"data":[{"id":"qwen3-coder:480b-cloud"},{"id":"qwen"}]})", std::nullopt, ""},
        {"only cloud models", 200,
         R"({"data":[{"id":"gpt-oss:120b-cloud"},{"id":"glm-4.6:cloud"}]})", std::nullopt,
         "modelNotReady"},
        {"named cloud model", 200, R"({"data":[{"id":"llama3"},{"id":"glm-4.6:CLOUD"}]})",
         "glm-4.6:CLOUD", "modelNotReady"},
        {"garbage list", 200, "{", std::nullopt, "unknown"},
        {"not a model server", 404, "Not Found", std::nullopt, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeChatServer http;
        // Other paths all get a completion, /props and /tokenize included if they are asked, so
        // the usable cases have to cope with answers of the wrong shape there.
        http.setHandler([&](const testing::FakeChatServer::Request& request) {
            if (request.path == "/v1/models") return Response{c.modelsStatus, c.models};
            return Response{200, testing::completion("ok")};
        });
        LocalModelRunnerOptions options;
        options.url = http.url();
        options.modelName = c.modelName;
        LocalModelTier1Runner runner(options);
        const Tier1Availability availability = runner.checkAvailability();
        if (c.reason[0] == '\0') {
            EXPECT_TRUE(availability.isAvailable());
            ASSERT_EQ(runner.summarizeChunk("x").kind,
                      ChunkAttemptOutcome<std::string>::Kind::success);
            // In each usable case the request must name qwen, either because the option does or
            // because it is the first listed model that is not a cloud one.
            EXPECT_EQ(json::parse(http.requestsTo("/v1/chat/completions")[0].body).at("model"),
                      "qwen");
        } else {
            EXPECT_EQ(availability, Tier1Availability::unavailable(c.reason));
            // Finding out whether a model is available must not itself send a chat completion.
            EXPECT_TRUE(http.requestsTo("/v1/chat/completions").empty());
        }
    }
}

TEST(LocalModelAvailabilityTest, ContextSizeAndTokensComeFromTheServerWhereItHasThem) {
    FakeModelServer llama;
    // Differs from the fake's default of 8192 and from the fallback, so the value checked below
    // can only have come from /props.
    llama.contextSize = 16384;
    LocalModelTier1Runner measured(llama.options());
    ASSERT_TRUE(measured.checkAvailability().isAvailable());
    EXPECT_EQ(measured.contextSize(), 16384);
    EXPECT_TRUE(measured.tokensAreMeasured());
    // The fake counts words, which gives 3 here, while the estimate for the same text is 4, so the
    // two sources cannot be confused.
    EXPECT_EQ(measured.measureTokens("three small words"), 3);
    EXPECT_EQ(measured.measureTokens(""), 0);

    // A server with only the chat API (no /props, no /tokenize): 4,096 and the estimate.
    testing::FakeChatServer plain;
    plain.setHandler([](const testing::FakeChatServer::Request& request) {
        if (request.path == "/v1/models") return Response{200, R"({"data":[{"id":"m"}]})"};
        return Response{404, R"({"error":"404 page not found"})"};
    });
    LocalModelRunnerOptions options;
    options.url = plain.url();
    LocalModelTier1Runner estimated(options);
    ASSERT_TRUE(estimated.checkAvailability().isAvailable());
    EXPECT_EQ(estimated.contextSize(), 4096);
    EXPECT_FALSE(estimated.tokensAreMeasured());
    // 17 characters at four to a token, rounded down, give 4.
    EXPECT_EQ(estimated.measureTokens("three small words"), 4);
    // Four characters in eight UTF-8 bytes give 1: the estimate counts characters, as counting
    // bytes would give 2.
    EXPECT_EQ(estimated.measureTokens("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 1);
}

TEST(LocalModelSettingsTest, EnvironmentWinsOverDefaultsAndBadValuesAreSaid) {
    testing::TempDir dir;
    dir.write(
        "defaults.json",
        R"({"tolvin.local_model_url":"http://127.0.0.1:9000","tolvin.local_model_name":"qwen",)"
        R"("tolvin.local_model_timeout_seconds":1200})");
    // The second argument names the file without its .json ending.
    const UserDefaults defaults(dir.str(), "defaults");

    // The environment values are the URL, the model name and the timeout, in that order. None is
    // usable here, so all three settings come from the file.
    LocalModelSettings fromDefaults = LocalModelSettings::resolve({"", nullptr, nullptr}, defaults);
    EXPECT_EQ(fromDefaults.url, "http://127.0.0.1:9000");
    EXPECT_EQ(fromDefaults.modelName, "qwen");
    EXPECT_EQ(fromDefaults.requestTimeout, std::chrono::seconds(1200));
    EXPECT_TRUE(fromDefaults.problems.empty());

    LocalModelSettings fromEnvironment =
        LocalModelSettings::resolve({"http://localhost:1", "llama", "30"}, defaults);
    EXPECT_EQ(fromEnvironment.url, "http://localhost:1");
    EXPECT_EQ(fromEnvironment.modelName, "llama");
    EXPECT_EQ(fromEnvironment.requestTimeout, std::chrono::seconds(30));

    // A bad value does not fall back to the 1200 in the file: the timeout stays unset and one
    // problem is recorded. The whole text must be a positive number, so "30s" fails at its suffix,
    // and the last value is too large for 64 bits.
    for (const char* bad : {"0", "-5", "ten", "30s", "99999999999999999999"}) {
        LocalModelSettings settings =
            LocalModelSettings::resolve({nullptr, nullptr, bad}, defaults);
        EXPECT_EQ(settings.requestTimeout, std::nullopt) << bad;
        ASSERT_EQ(settings.problems.size(), 1u) << bad;
        EXPECT_NE(settings.problems[0].find("TOLVIN_LOCAL_MODEL_TIMEOUT_SECONDS"),
                  std::string::npos);
    }

    // Values of the wrong JSON type count as absent and are not converted: the text "9" does not
    // become nine seconds, nor the number 8080 a URL.
    dir.write("wrong.json",
              R"({"tolvin.local_model_url":8080,"tolvin.local_model_timeout_seconds":"9"})");
    LocalModelSettings ignored = LocalModelSettings::resolve({}, UserDefaults(dir.str(), "wrong"));
    EXPECT_EQ(ignored.url, std::nullopt);
    EXPECT_EQ(ignored.requestTimeout, std::nullopt);

    dir.write("broken.json", "{");
    // A file that is not valid JSON supplies no values, but resolve still returns settings, with
    // one problem that names the file.
    LocalModelSettings broken = LocalModelSettings::resolve({}, UserDefaults(dir.str(), "broken"));
    EXPECT_EQ(broken.url, std::nullopt);
    ASSERT_EQ(broken.problems.size(), 1u);
    EXPECT_NE(broken.problems[0].find("broken.json"), std::string::npos);
}

}  // namespace
}  // namespace tolvin
