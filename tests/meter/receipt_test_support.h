/*
 * Builds one receipt category row for tests, whatever its key type, with no detail lines unless
 * the caller passes some.
 */
#pragma once

#include "meter/receipt/receipt.h"

#include <string>
#include <utility>
#include <vector>

namespace tolvin::testing {

template <typename Key>
ReceiptCategory<Key> category(Key key, std::string label, double usd,
                              std::vector<ReceiptDetailLine> details = {}) {
    ReceiptCategory<Key> c;
    c.key = key;
    c.label = std::move(label);
    c.usd = usd;
    c.detail_lines = std::move(details);
    return c;
}

}  // namespace tolvin::testing
