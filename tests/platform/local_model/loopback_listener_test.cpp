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

#include "support/temp_dir.h"

namespace tolvin {
namespace {

using Owner = LoopbackListener::Owner;

constexpr uid_t kUser = 1000;
constexpr std::uint16_t kPort = 8080;  // "1F90" in the tables

const std::string kTcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const std::string kTcp6Heading =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line for a socket at `local` ("ADDRESS:PORT" in the kernel's hex) in `state`.
std::string line(const std::string& local, const std::string& state, const std::string& uid) {
    const std::string remote = local.size() > 16 ? std::string(32, '0') + ":0000" : "00000000:0000";
    return "   0: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 4242 1 0000000000000000 "
           "100 0 0 10 0\n";
}

TEST(LoopbackListenerTest, OnlyThisUsersListenersOnLoopbackOrTheWildcardCount) {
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

    struct Case {
        const char* name;
        std::string tcp;
        std::string tcp6;
        Owner owner;
    };
    const Case cases[] = {
        {"own listener on 127.0.0.1", line(v4Loopback, "0A", mine), "", Owner::user},
        {"own listener on 127.0.0.5", line(v4Other127, "0A", mine), "", Owner::user},
        {"own listener on the wildcard", line(v4Wildcard, "0A", mine), "", Owner::user},
        {"another user's on 127.0.0.1", line(v4Loopback, "0A", nobody), "", Owner::otherUser},
        {"another user's on the wildcard", line(v4Wildcard, "0A", nobody), "", Owner::otherUser},
        {"another user's on ::", "", line(v6Wildcard, "0A", nobody), Owner::otherUser},
        {"another user's on ::1", "", line(v6Loopback, "0A", nobody), Owner::otherUser},
        {"another user's on ::ffff:127.0.0.1", "", line(v6Mapped, "0A", nobody), Owner::otherUser},
        {"own on ::1", "", line(v6Loopback, "0A", mine), Owner::user},
        {"own on ::", "", line(v6Wildcard, "0A", mine), Owner::user},
        {"own and another's sharing the port", line(v4Loopback, "0A", mine),
         line(v6Wildcard, "0A", nobody), Owner::otherUser},
        {"another's connected, not listening", line(v4Loopback, "01", nobody), "", Owner::nobody},
        {"another's on another port", line("0100007F:1F91", "0A", nobody), "", Owner::nobody},
        {"another's on a LAN address only", line(v4Lan, "0A", nobody), line(v6Lan, "0A", nobody),
         Owner::nobody},
        {"no listener", "", "", Owner::nobody},
        {"malformed lines",
         "garbage\n   0: 0100007F 00000000:0000 0A x x x 0\n" +
             line("0100007Z:1F90", "0A", nobody) + line(v4Loopback, "0A", "-1") +
             line(v4Loopback, "0A", "12ab") + line("0100007F:1F9", "0A", nobody) +
             line(v4Loopback, "0A", mine).substr(0, 40),
         "", Owner::nobody},
        {"own listener after malformed lines", "\n\n   0:\n" + line(v4Loopback, "0A", mine), "",
         Owner::user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            LoopbackListener::ownerOf(kPort, kUser, {kTcpHeading + c.tcp, kTcp6Heading + c.tcp6}),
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
        dir.write("tcp", kTcpHeading + line("0100007F:1F90", "0A", std::to_string(kUser)));
    const std::string tcp6 = dir.str() + "/tcp6";
    EXPECT_EQ(LoopbackListener::ownerInTables(kPort, kUser, {tcp, tcp6}), Owner::user);
    std::filesystem::create_directory(tcp6);  // there, and no file to read
    EXPECT_EQ(LoopbackListener::ownerInTables(kPort, kUser, {tcp, tcp6}), Owner::nobody);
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
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(port), Owner::user);
    ::close(listener);
    EXPECT_EQ(LoopbackListener::ownerOnThisSystem(port), Owner::nobody);
}

}  // namespace
}  // namespace tolvin
