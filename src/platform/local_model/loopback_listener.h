#pragma once

// Who owns the socket that a connection to a loopback port of this computer would reach. Being
// on loopback only says the listener runs on this computer, not that it runs for this user:
// another person's server on the port would receive the chat's text. The kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6) tell each listening socket's owner.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_model/trusted_accounts.h"

namespace tolvin::LoopbackListener {

enum class Owner {
    trusted,      // something listens on the port, all of it this user's or the system's
    otherPerson,  // some listener on the port runs under another person's account
    nobody,       // nothing listens there (or the tables could not be read)
};

// From the text of the kernel's socket tables: the listening sockets on `port` whose local
// address is loopback or the wildcard (those a connection to loopback can reach), judged
// against `trusted`. Lines that do not parse, such as the heading, are passed over.
Owner ownerOf(std::uint16_t port, const TrustedAccounts& trusted,
              const std::vector<std::string>& tables);

// The same from the tables at `paths`; a table that is missing counts as empty (no IPv6 on this
// system), and one that is there but cannot be read whole makes the owner unknown: nobody.
Owner ownerInTables(std::uint16_t port, const TrustedAccounts& trusted,
                    const std::vector<std::string>& paths);

// The same from this system's tables, for this process's user and this system's accounts.
Owner ownerOnThisSystem(std::uint16_t port);

}  // namespace tolvin::LoopbackListener
