#pragma once

// Who owns the socket that a connection to a loopback address of this computer would reach.
// Being on loopback only says the listener runs on this computer, not that it runs for this
// user: another person's server there would receive the chat's text. The kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6) tell each listening socket's owner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_model/trusted_accounts.h"

namespace tolvin::LoopbackListener {

enum class Owner {
    trusted,      // something listens there, all of it this user's or the system's
    otherPerson,  // a listener the connection may reach runs under another person's account
    nobody,       // nothing listens there (or the tables could not be read)
};

// Where a connection goes: the addresses it may be made to, each 4 bytes (IPv4) or 16 (IPv6)
// in network order, and the port.
struct Destination {
    std::vector<std::vector<unsigned char>> addresses;
    std::uint16_t port = 0;

    bool operator==(const Destination&) const = default;
};

// The destination of a loopback host as a URL names it: "localhost" is both 127.0.0.1 and ::1
// (a client may try either), "[::1]" or "::1" is ::1, a dotted address in 127.0.0.0/8 itself;
// any other host has none.
std::optional<Destination> destinationOf(std::string_view host, std::uint16_t port);

struct Verdict {
    Owner owner = Owner::nobody;
    // For another person's: the listener that was refused, as "127.0.0.1:8080" or "[::]:8080".
    std::string refused;

    bool operator==(const Verdict&) const = default;
};

// From the text of the kernel's socket tables: the listening sockets that a connection to
// `to` can reach, judged against `trusted`. A listener reaches an address when bound to it or
// to its family's wildcard; an IPv6 wildcard listener also takes IPv4 unless it was made
// IPv6-only, which the tables do not tell, so it counts as reaching IPv4 too. Lines that do
// not parse, such as the heading, are passed over.
Verdict ownerOf(const Destination& to, const TrustedAccounts& trusted,
                const std::vector<std::string>& tables);

// The same from the tables at `paths`; a table that is missing counts as empty (no IPv6 on this
// system), and one that is there but cannot be read whole makes the owner unknown: nobody.
Verdict ownerInTables(const Destination& to, const TrustedAccounts& trusted,
                      const std::vector<std::string>& paths);

// The same from this system's tables, for this process's user and this system's accounts.
Verdict ownerOnThisSystem(const Destination& to);

}  // namespace tolvin::LoopbackListener
