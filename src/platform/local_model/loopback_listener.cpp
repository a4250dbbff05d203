#include "platform/local_model/loopback_listener.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>

#include "base/files/whole_file.h"

namespace tolvin::LoopbackListener {
namespace {

constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
constexpr std::string_view kListenState = "0A";

// A table lists every socket of the network namespace, a few hundred bytes each.
constexpr std::int64_t kMaxTableBytes = std::int64_t{64} << 20;

struct Socket {
    bool reachableFromLoopback = false;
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
std::optional<std::vector<unsigned char>> addressBytes(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    std::vector<unsigned char> bytes;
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

// The wildcard, 127.0.0.0/8, ::, ::1, or 127.0.0.0/8 mapped into IPv6.
bool reachableFromLoopback(const std::vector<unsigned char>& address) {
    if (address.size() == 4) return allZero(address.data(), 4) || address[0] == 127;
    if (allZero(address.data(), 15)) return address[15] <= 1;
    const bool v4Mapped = allZero(address.data(), 10) && address[10] == 0xff && address[11] == 0xff;
    return v4Mapped && (address[12] == 127 || allZero(address.data() + 12, 4));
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
    return Socket{reachableFromLoopback(*address), *port, parts[3] == kListenState,
                  static_cast<uid_t>(*uid)};
}

}  // namespace

Owner ownerOf(std::uint16_t port, const TrustedAccounts& trusted,
              const std::vector<std::string>& tables) {
    Owner owner = Owner::nobody;
    for (const std::string& table : tables) {
        std::string_view rest = table;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::optional<Socket> socket = parseLine(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (!socket || !socket->listening || socket->port != port) continue;
            if (!socket->reachableFromLoopback) continue;
            // Several sockets may share a port; one of another person's is enough to stay away.
            if (!trusted.trusts(socket->uid)) return Owner::otherPerson;
            owner = Owner::trusted;
        }
    }
    return owner;
}

Owner ownerInTables(std::uint16_t port, const TrustedAccounts& trusted,
                    const std::vector<std::string>& paths) {
    std::vector<std::string> tables;
    for (const std::string& path : paths) {
        BoundedRead read = readWholeFileUpTo(path, kMaxTableBytes);
        if (read.bytes) {
            tables.push_back(std::move(*read.bytes));
        } else if (read.tooLarge || ::access(path.c_str(), F_OK) == 0) {
            // A table that is there but was not read may hold another user's listener.
            return Owner::nobody;
        }
    }
    return ownerOf(port, trusted, tables);
}

Owner ownerOnThisSystem(std::uint16_t port) {
    return ownerInTables(port, TrustedAccounts::onThisSystem(),
                         std::vector<std::string>(std::begin(kTables), std::end(kTables)));
}

}  // namespace tolvin::LoopbackListener
