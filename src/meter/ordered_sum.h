#pragma once

// A running sum that remembers its terms, so that it can be added to another sum term by term.
// A pass adds up each chat's figures on their own and then adds them to its own sums; a
// floating-point sum depends on the order of its terms (the receipt's sixth decimal shows it),
// so the pass's sums take the chat's terms one by one, in the order they came, and end as if
// every term had been added to them in turn.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/numbers/saturating.h"

namespace tolvin {

template <typename T>
class OrderedSum {
  public:
    OrderedSum() = default;
    // A sum of one term.
    OrderedSum(T term) { *this += term; }  // NOLINT(google-explicit-constructor)

    OrderedSum& operator+=(T term) {
        // A zero term leaves any sum as it is, so it need not be remembered.
        if (term != T{}) terms_.push_back(term);
        total_ = plus(total_, term);
        return *this;
    }
    // Adding a whole sum at once would lose the order of its terms: see addTermsOf.
    OrderedSum& operator+=(const OrderedSum&) = delete;

    // Adds the terms of another sum one by one, in the order they came, without remembering
    // them: what is added to is the pass's sum.
    void addTermsOf(const OrderedSum& other) {
        for (T term : other.terms_) total_ = plus(total_, term);
    }

    operator T() const { return total_; }
    T value() const { return total_; }
    std::size_t heldBytes() const { return terms_.capacity() * sizeof(T); }
    // Lets go of spare room, and of the terms of a count that only grew without reaching the
    // largest value: added one by one to any sum, such terms end where their total alone does.
    void shrinkToFit() {
        if constexpr (std::is_integral_v<T>) {
            const bool onlyGrew =
                std::all_of(terms_.begin(), terms_.end(), [](T term) { return term >= T{}; });
            if (onlyGrew && total_ < std::numeric_limits<T>::max()) {
                terms_.assign(total_ != T{} ? 1 : 0, total_);
            }
        }
        terms_.shrink_to_fit();
    }

  private:
    static T plus(T a, T b) {
        if constexpr (std::is_integral_v<T>) {
            return addSaturating(a, b);
        } else {
            return a + b;
        }
    }

    T total_{};
    std::vector<T> terms_;
};

using DollarSum = OrderedSum<double>;
using TokenSum = OrderedSum<std::int64_t>;  // saturating

}  // namespace tolvin
