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

TEST(LoopbackListenerTest, OnlyThisUsersAndSystemListenersOnLoopbackOrTheWildcardAreTrusted) {
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "the fixture tables are a little-endian kernel's";
    }
    const std::string v4Loopback = "0100007F:1F90";
    const std::string v4Other127 = "0500007F:1F90";  // 127.0.0.5
    const std::string v4Wildcard = "00000000:1F90";
    const std::string v4Lan = "0501A8C0:1F90";  // 192.168.1.5
    const std::string v6Loopback = "00000000000000000000000001000000:1F90";
    const std::string v6Wildcard = "00000000000000000000000000000000:1F90";
    const std::string v6Mapped = "0000000000000000FFFF00000100007F:1F90";  // ::ffff:127.0.0.1
    const std::string v6Lan = "000080FE00000000FF0000020300FEFF:1F90";     // fe80::...
    const std::string mine = std::to_string(kUser);
    const std::string nobody = "65534";
    const std::string person = "1001";
    const std::string service = "999";  // a packaged model server's own system account

    struct Case {
        const char* name;
        std::string tcp;
        std::string tcp6;
        Owner owner;
    };
    const Case cases[] = {
        {"own listener on 127.0.0.1", socketLine(v4Loopback, "0A", mine), "", Owner::trusted},
        {"own listener on 127.0.0.5", socketLine(v4Other127, "0A", mine), "", Owner::trusted},
        {"own listener on the wildcard", socketLine(v4Wildcard, "0A", mine), "", Owner::trusted},
        {"another user's on 127.0.0.1", socketLine(v4Loopback, "0A", nobody), "",
         Owner::otherPerson},
        {"another user's on the wildcard", socketLine(v4Wildcard, "0A", nobody), "",
         Owner::otherPerson},
        {"another user's on ::", "", socketLine(v6Wildcard, "0A", nobody), Owner::otherPerson},
        {"another user's on ::1", "", socketLine(v6Loopback, "0A", nobody), Owner::otherPerson},
        {"another user's on ::ffff:127.0.0.1", "", socketLine(v6Mapped, "0A", nobody),
         Owner::otherPerson},
        {"own on ::1", "", socketLine(v6Loopback, "0A", mine), Owner::trusted},
        {"own on ::", "", socketLine(v6Wildcard, "0A", mine), Owner::trusted},
        {"own and another's sharing the port", socketLine(v4Loopback, "0A", mine),
         socketLine(v6Wildcard, "0A", nobody), Owner::otherPerson},
        {"a system service's on 127.0.0.1", socketLine(v4Loopback, "0A", service), "",
         Owner::trusted},
        {"root's on ::", "", socketLine(v6Wildcard, "0A", "0"), Owner::trusted},
        {"the first person's on 127.0.0.1", socketLine(v4Loopback, "0A", "1000"), "",
         Owner::otherPerson},
        {"another person's on 127.0.0.1", socketLine(v4Loopback, "0A", person), "",
         Owner::otherPerson},
        {"a system service's and another person's sharing the port",
         socketLine(v4Loopback, "0A", service), socketLine(v6Loopback, "0A", person),
         Owner::otherPerson},
        {"another's connected, not listening", socketLine(v4Loopback, "01", nobody), "",
         Owner::nobody},
        {"another's on another port", socketLine("0100007F:1F91", "0A", nobody), "", Owner::nobody},
        {"another's on a LAN address only", socketLine(v4Lan, "0A", nobody),
         socketLine(v6Lan, "0A", nobody), Owner::nobody},
        {"no listener", "", "", Owner::nobody},
        {"malformed lines",
         "garbage\n   0: 0100007F 00000000:0000 0A x x x 0\n" +
             socketLine("0100007Z:1F90", "0A", nobody) + socketLine(v4Loopback, "0A", "-1") +
             socketLine(v4Loopback, "0A", "12ab") + socketLine("0100007F:1F9", "0A", nobody) +
             socketLine(v4Loopback, "0A", mine).substr(0, 40),
         "", Owner::nobody},
        {"own listener after malformed lines", "\n\n   0:\n" + socketLine(v4Loopback, "0A", mine),
         "", Owner::trusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoopbackListener::ownerOf(kPort, kTrusted,
                                            {kTcpHeading + c.tcp, kTcp6Heading + c.tcp6}),
                  c.owner);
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
    EXPECT_EQ(LoopbackListener::ownerInTables(kPort, kTrusted, {tcp, tcp6}), Owner::trusted);
    std::filesystem::create_directory(tcp6);  // there, and no file to read
    EXPECT_EQ(LoopbackListener::ownerInTables(kPort, kTrusted, {tcp, tcp6}), Owner::nobody);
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
    const std::uint16_t port = ntohs(address.sin_port);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(port), Owner::nobody) << "bound, not listening";
    ASSERT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(port), Owner::trusted);
    ::close(listener);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(port), Owner::nobody);
}

}  // namespace
}  // namespace tolvin
