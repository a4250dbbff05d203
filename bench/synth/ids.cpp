/*
 * Builds identifiers one random character at a time, so the same generator state gives the same
 * id.
 */
#include "synth/ids.h"

namespace tolvin::bench {

std::string makeHex(Rng& rng, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out += kHex[rng.below(16)];
    return out;
}

std::string makeUuid(Rng& rng) {
    std::string out = makeHex(rng, 8) + "-" + makeHex(rng, 4) + "-4" + makeHex(rng, 3) + "-";
    // This digit holds the UUID variant: 8, 9, a and b are the four whose top bits are 10.
    out += "89ab"[rng.below(4)];
    out += makeHex(rng, 3) + "-" + makeHex(rng, 12);
    return out;
}

std::string makeBase62(Rng& rng, std::string_view prefix, int length) {
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out(prefix);
    for (int i = 0; i < length; ++i) out += kAlphabet[rng.below(62)];
    return out;
}

}  // namespace tolvin::bench
