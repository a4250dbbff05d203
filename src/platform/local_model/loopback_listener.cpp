#include "platform/local_model/loopback_listener.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/files/whole_file.h"
#include "base/text/text.h"

namespace tolvin::LoopbackListener {
namespace {

constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
constexpr std::string_view kListenState = "0A";

// A table lists every socket of the network namespace, a few hundred bytes each.
constexpr std::int64_t kMaxTableBytes = std::int64_t{64} << 20;

using Address = std::vector<unsigned char>;

struct Socket {
    Address address;
    std::uint16_t port = 0;
    bool listening = false;
    uid_t uid = 0;
};

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The kernel prints an address as 32-bit words of its bytes in network order, each word read
// in the machine's own byte order; copying each word back in that order gives the bytes.
std::optional<Address> addressBytes(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    Address bytes;
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        const auto word = parseNumber<std::uint32_t>(hex.substr(at, 8), 16);
        if (!word) return std::nullopt;
        std::array<unsigned char, 4> part{};
        std::memcpy(part.data(), &*word, part.size());
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

bool allZero(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The IPv4 address an IPv4 listener is bound to, or an IPv6 one bound to an IPv4-mapped
// address (::ffff:a.b.c.d), which takes that IPv4 address's connections.
std::optional<Address> ipv4Of(const Address& address) {
    if (address.size() == 4) return address;
    if (allZero(address.data(), 10) && address[10] == 0xff && address[11] == 0xff) {
        return Address(address.begin() + 12, address.end());
    }
    return std::nullopt;
}

// Whether a connection to `to` can reach a listener bound to `listener`: its own address, or
// its family's wildcard. The IPv6 wildcard takes IPv4 too unless the socket is IPv6-only, which
// the tables do not show: it is taken to.
bool reaches(const Address& listener, const Address& to) {
    const bool v6Wildcard = listener.size() == 16 && allZero(listener.data(), 16);
    if (to.size() == 4) {
        const std::optional<Address> v4 = ipv4Of(listener);
        return v6Wildcard || (v4 && (allZero(v4->data(), 4) || *v4 == to));
    }
    return listener.size() == 16 && !ipv4Of(listener) && (v6Wildcard || listener == to);
}

bool reachesAny(const Address& listener, const Destination& to) {
    return std::any_of(to.addresses.begin(), to.addresses.end(),
                       [&listener](const Address& address) { return reaches(listener, address); });
}

// "127.0.0.1:8080", "[::]:8080".
std::string describe(const Address& address, std::uint16_t port) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool v4 = address.size() == 4;
    if (::inet_ntop(v4 ? AF_INET : AF_INET6, address.data(), text, sizeof text) == nullptr) {
        return "port " + std::to_string(port);
    }
    return (v4 ? std::string(text) : "[" + std::string(text) + "]") + ":" + std::to_string(port);
}

// One table line: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...".
std::optional<Socket> parseLine(std::string_view line) {
    const std::vector<std::string_view> parts = fields(line);
    if (parts.size() < 8) return std::nullopt;
    const std::string_view local = parts[1];
    const std::size_t colon = local.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = addressBytes(local.substr(0, colon));
    const std::string_view portHex = local.substr(colon + 1);
    const auto port = portHex.size() == 4 ? parseNumber<std::uint16_t>(portHex, 16) : std::nullopt;
    const auto uid = parseNumber<std::uint32_t>(parts[7], 10);
    if (!address || !port || !uid || parts[3].size() != 2) return std::nullopt;
    return Socket{*address, *port, parts[3] == kListenState, static_cast<uid_t>(*uid)};
}

}  // namespace

std::optional<Destination> destinationOf(std::string_view host, std::uint16_t port) {
    const Address v4Loopback{127, 0, 0, 1};
    Address v6Loopback(16, 0);
    v6Loopback[15] = 1;
    if (text::asciiLowercase(host) == "localhost") return Destination{{v4Loopback, v6Loopback}, port};
    if (host == "[::1]" || host == "::1") return Destination{{v6Loopback}, port};
    Address v4(4, 0);
    const std::string text(host);
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) != 1 || v4[0] != 127) return std::nullopt;
    return Destination{{v4}, port};
}

Verdict ownerOf(const Destination& to, const TrustedAccounts& trusted,
                const std::vector<std::string>& tables) {
    Verdict verdict;
    for (const std::string& table : tables) {
        std::string_view rest = table;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::optional<Socket> socket = parseLine(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (!socket || !socket->listening || socket->port != to.port) continue;
            if (!reachesAny(socket->address, to)) continue;
            // Several sockets may take the connection; one of another person's is enough to
            // stay away.
            if (!trusted.trusts(socket->uid)) {
                return {Owner::otherPerson, describe(socket->address, socket->port)};
            }
            verdict.owner = Owner::trusted;
        }
    }
    return verdict;
}

Verdict ownerInTables(const Destination& to, const TrustedAccounts& trusted,
                      const std::vector<std::string>& paths) {
    std::vector<std::string> tables;
    for (const std::string& path : paths) {
        BoundedRead read = readWholeFileUpTo(path, kMaxTableBytes);
        if (read.bytes) {
            tables.push_back(std::move(*read.bytes));
        } else if (read.tooLarge || ::access(path.c_str(), F_OK) == 0) {
            // A table that is there but was not read may hold another user's listener.
            return {};
        }
    }
    return ownerOf(to, trusted, tables);
}

Verdict ownerOnThisSystem(const Destination& to) {
    return ownerInTables(to, TrustedAccounts::onThisSystem(),
                         std::vector<std::string>(std::begin(kTables), std::end(kTables)));
}

}  // namespace tolvin::LoopbackListener
