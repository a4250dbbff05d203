// Whose listener a loopback port leads to, read from the kernel's socket tables: fixture
// tables as this (little-endian) machine's kernel prints them, and a socket of this process.

#include "platform/local_model/loopback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/local_model/socket_table_lines.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using Owner = LoopbackListener::Owner;

using testing::kTcp6Heading;
using testing::kTcpHeading;
using testing::socketLine;

constexpr uid_t kUser = 1002;
constexpr std::uint16_t kPort = 8080;  // "1F90" in the tables
// This user, and the system's accounts below the first user id.
constexpr TrustedAccounts kTrusted{kUser, TrustedAccounts::kDefaultFirstUserId};

// The destination a URL's host names.
LoopbackListener::Destination destinationAt(const char* host) {
    return LoopbackListener::destinationOf(host, kPort).value();
}

TEST(LoopbackListenerTest, AHostNamesTheAddressesAConnectionMayBeMadeTo) {
    const std::vector<unsigned char> v4{127, 0, 0, 1};
    const std::vector<unsigned char> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    using Addresses = std::vector<std::vector<unsigned char>>;
    EXPECT_EQ(destinationAt("127.0.0.1").addresses, Addresses{v4});
    EXPECT_EQ(destinationAt("LocalHost").addresses, (Addresses{v4, v6}));
    EXPECT_EQ(destinationAt("[::1]").addresses, Addresses{v6});
    EXPECT_EQ(destinationAt("::1").addresses, Addresses{v6});
    EXPECT_EQ(destinationAt("127.1.2.3").addresses, (Addresses{{127, 1, 2, 3}}));
    EXPECT_EQ(destinationAt("127.0.0.1").port, kPort);
    for (const char* other : {"192.168.1.5", "example.com", "[::2]", "", "127.0.0.1.5"}) {
        EXPECT_FALSE(LoopbackListener::destinationOf(other, kPort)) << other;
    }
}

// Only the listeners a connection can reach are judged: those on its address or on its
// family's wildcard (the IPv6 one taking IPv4 as well), wherever else others listen.
TEST(LoopbackListenerTest, OnlyListenersTheConnectionCanReachAreJudged) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the fixture tables are a little-endian kernel's";
    }
    const std::string v4Loopback = "0100007F:1F90";
    const std::string v4Other127 = "0200007F:1F90";  // 127.0.0.2
    const std::string v4Wildcard = "00000000:1F90";
    const std::string v4Lan = "0501A8C0:1F90";  // 192.168.1.5
    const std::string v6Loopback = "00000000000000000000000001000000:1F90";
    const std::string v6Wildcard = "00000000000000000000000000000000:1F90";
    const std::string v6Mapped = "0000000000000000FFFF00000100007F:1F90";       // ::ffff:127.0.0.1
    const std::string v6MappedOther = "0000000000000000FFFF00000200007F:1F90";  // ::ffff:127.0.0.2
    const std::string v6Lan = "000080FE00000000FF0000020300FEFF:1F90";          // fe80::...
    const std::string mine = std::to_string(kUser);
    const std::string nobody = "65534";
    const std::string person = "1001";
    const std::string service = "999";  // a packaged model server's own system account
    const std::string own = socketLine(v4Loopback, "0A", mine);

    struct Case {
        const char* name;
        const char* host;
        std::string tcp;
        std::string tcp6;
        Owner owner;
        std::string refused = {};
    };
    const Case cases[] = {
        {"own listener on 127.0.0.1", "127.0.0.1", own, "", Owner::trusted},
        {"own listener on the wildcard", "127.0.0.1", socketLine(v4Wildcard, "0A", mine), "",
         Owner::trusted},
        {"own listener on 127.0.0.5, asked there", "127.0.0.5",
         socketLine("0500007F:1F90", "0A", mine), "", Owner::trusted},
        {"own on ::", "127.0.0.1", "", socketLine(v6Wildcard, "0A", mine), Owner::trusted},
        {"own on ::1, asked at [::1]", "[::1]", "", socketLine(v6Loopback, "0A", mine),
         Owner::trusted},
        // Another person's listener the connection reaches.
        {"another user's on 127.0.0.1", "127.0.0.1", socketLine(v4Loopback, "0A", nobody), "",
         Owner::otherPerson, "127.0.0.1:8080"},
        {"another person's beside our own on 127.0.0.1", "127.0.0.1",
         own + socketLine(v4Loopback, "0A", person), "", Owner::otherPerson, "127.0.0.1:8080"},
        {"another user's on the IPv4 wildcard", "127.0.0.1",
         own + socketLine(v4Wildcard, "0A", nobody), "", Owner::otherPerson, "0.0.0.0:8080"},
        {"another user's on ::, which may take IPv4", "127.0.0.1", own,
         socketLine(v6Wildcard, "0A", nobody), Owner::otherPerson, "[::]:8080"},
        {"another user's on ::ffff:127.0.0.1", "127.0.0.1", own, socketLine(v6Mapped, "0A", nobody),
         Owner::otherPerson, "[::ffff:127.0.0.1]:8080"},
        {"another user's on ::1, asked at [::1]", "[::1]", "", socketLine(v6Loopback, "0A", nobody),
         Owner::otherPerson, "[::1]:8080"},
        {"another user's on ::, asked at [::1]", "[::1]", "", socketLine(v6Wildcard, "0A", nobody),
         Owner::otherPerson, "[::]:8080"},
        {"another user's on ::1, asked at localhost", "localhost", own,
         socketLine(v6Loopback, "0A", nobody), Owner::otherPerson, "[::1]:8080"},
        {"the first person's on 127.0.0.1", "127.0.0.1", socketLine(v4Loopback, "0A", "1000"), "",
         Owner::otherPerson, "127.0.0.1:8080"},
        {"a system service's and another person's on ::1, asked at localhost", "localhost",
         socketLine(v4Loopback, "0A", service), socketLine(v6Loopback, "0A", person),
         Owner::otherPerson, "[::1]:8080"},
        // Another person's listener elsewhere: a neighbour, not the server asked.
        {"another person's on 127.0.0.2", "127.0.0.1", own + socketLine(v4Other127, "0A", person),
         "", Owner::trusted},
        {"another person's on ::1", "127.0.0.1", own, socketLine(v6Loopback, "0A", person),
         Owner::trusted},
        {"another person's on ::ffff:127.0.0.2", "127.0.0.1", own,
         socketLine(v6MappedOther, "0A", person), Owner::trusted},
        {"another person's on the IPv4 wildcard, asked at [::1]", "[::1]",
         socketLine(v4Wildcard, "0A", person), socketLine(v6Loopback, "0A", mine), Owner::trusted},
        {"another person's on 127.0.0.1, asked at [::1]", "[::1]",
         socketLine(v4Loopback, "0A", person), "", Owner::nobody},
        {"another's on 127.0.0.2 alone", "127.0.0.1", socketLine(v4Other127, "0A", nobody), "",
         Owner::nobody},
        {"another's on a LAN address only", "127.0.0.1", socketLine(v4Lan, "0A", nobody),
         socketLine(v6Lan, "0A", nobody), Owner::nobody},
        // Whose accounts are trusted.
        {"a system service's on 127.0.0.1", "127.0.0.1", socketLine(v4Loopback, "0A", service), "",
         Owner::trusted},
        {"root's on ::", "127.0.0.1", "", socketLine(v6Wildcard, "0A", "0"), Owner::trusted},
        // What is no listener.
        {"another's connected, not listening", "127.0.0.1", socketLine(v4Loopback, "01", nobody),
         "", Owner::nobody},
        {"another's on another port", "127.0.0.1", socketLine("0100007F:1F91", "0A", nobody), "",
         Owner::nobody},
        {"no listener", "localhost", "", "", Owner::nobody},
        {"malformed lines", "127.0.0.1",
         "garbage\n   0: 0100007F 00000000:0000 0A x x x 0\n" +
             socketLine("0100007Z:1F90", "0A", nobody) + socketLine(v4Loopback, "0A", "-1") +
             socketLine(v4Loopback, "0A", "12ab") + socketLine("0100007F:1F9", "0A", nobody) +
             socketLine(v4Loopback, "0A", mine).substr(0, 40),
         "", Owner::nobody},
        {"own listener after malformed lines", "127.0.0.1", "\n\n   0:\n" + own, "",
         Owner::trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackListener::Verdict verdict = LoopbackListener::ownerOf(
            destinationAt(c.host), kTrusted, {kTcpHeading + c.tcp, kTcp6Heading + c.tcp6});
        EXPECT_EQ(verdict.owner, c.owner);
        EXPECT_EQ(verdict.refused, c.refused);
    }
}

// This user's listener in the IPv4 table stands only while every table that is there was read:
// one that could not be read may hold another user's listener; one that is missing (no IPv6)
// holds none.
TEST(LoopbackListenerTest, ATableThatIsThereButUnreadLeavesTheOwnerUnknown) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the fixture tables are a little-endian kernel's";
    }
    const testing::TempDir dir;
    const std::string tcp =
        dir.write("tcp", kTcpHeading + socketLine("0100007F:1F90", "0A", std::to_string(kUser)));
    const std::string tcp6 = dir.str() + "/tcp6";
    EXPECT_EQ(
        LoopbackListener::ownerInTables(destinationAt("127.0.0.1"), kTrusted, {tcp, tcp6}).owner,
        Owner::trusted);
    std::filesystem::create_directory(tcp6);  // there, and no file to read
    EXPECT_EQ(
        LoopbackListener::ownerInTables(destinationAt("127.0.0.1"), kTrusted, {tcp, tcp6}).owner,
        Owner::nobody);
}

// A socket this process listens on, found in this system's own tables.
TEST(LoopbackListenerTest, FindsThisProcesssListenerAsThisUsers) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto here = LoopbackListener::destinationOf("127.0.0.1", ntohs(address.sin_port));
    ASSERT_TRUE(here);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(*here).owner, Owner::nobody)
        << "bound, not listening";
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(*here).owner, Owner::trusted);
    ::close(listener);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(*here).owner, Owner::nobody);
}

}  // namespace
}  // namespace tolvin
