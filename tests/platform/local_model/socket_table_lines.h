#pragma once

// Lines of the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6) as a little-endian
// machine's kernel prints them, for tests of who listens on a loopback port.

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace tolvin::testing {

inline const std::string kTcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
inline const std::string kTcp6Heading =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line for a socket at `local` ("ADDRESS:PORT" in the kernel's hex) in `state`.
inline std::string socketLine(const std::string& local, const std::string& state,
                              const std::string& uid) {
    const std::string remote = local.size() > 16 ? std::string(32, '0') + ":0000" : "00000000:0000";
    return "   0: " + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 4242 1 0000000000000000 "
           "100 0 0 10 0\n";
}

// The IPv4 table with one socket of `uid` listening on 127.0.0.1:`port`.
inline std::string tcpTableListeningOn(std::uint16_t port, std::uint32_t uid) {
    return kTcpHeading +
           socketLine(fmt::format("0100007F:{:04X}", port), "0A", std::to_string(uid));
}

}  // namespace tolvin::testing
