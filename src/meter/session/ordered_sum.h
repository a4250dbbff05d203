#pragma once

// A running sum that remembers its terms, so that it can be added to another sum term by term.
// A pass adds up each chat's figures on their own and then adds them to its own sums; a
// floating-point sum depends on the order of its terms (the receipt's sixth decimal shows it),
// so the pass's sums take the chat's terms one by one, in the order they came, and end as if
// every term had been added to them in turn.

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
        total_ = plus(total_, term);
        // A zero term leaves any sum as it is, so it need not be remembered.
        if (term == T{}) return *this;
        if constexpr (std::is_integral_v<T>) {
            // Positive counts added to any sum one by one end where their own sum added at once
            // does, as long as that sum stays below the cap: the saturating sum only climbs, and
            // stays at the cap once there. So the run of them a sum starts with is kept as one.
            if (terms_.empty() && term > 0 && head_ <= std::numeric_limits<T>::max() - term) {
                head_ += term;
                return *this;
            }
        }
        terms_.push_back(term);
        return *this;
    }
    // Adding a whole sum at once would lose the order of its terms: see addTermsOf.
    OrderedSum& operator+=(const OrderedSum&) = delete;

    // Adds the terms of another sum one by one, in the order they came, without remembering
    // them: what is added to is the pass's sum.
    void addTermsOf(const OrderedSum& other) {
        if constexpr (std::is_integral_v<T>) total_ = plus(total_, other.head_);
        for (T term : other.terms_) total_ = plus(total_, term);
    }

    // Adds one term of another sum without remembering it, as addTermsOf does.
    void addTermOf(T term) { total_ = plus(total_, term); }
    // Its terms after the run a count started with, in the order they came.
    const std::vector<T>& terms() const { return terms_; }
    // Lets go of its terms, which its owner keeps in another form: only its value stays.
    void dropTerms() { std::vector<T>().swap(terms_); }

    // Whether adding its terms to another sum leaves that sum as it is.
    bool addsNothing() const {
        if constexpr (std::is_integral_v<T>) {
            if (head_ != T{}) return false;
        }
        return terms_.empty();
    }

    operator T() const { return total_; }
    T value() const { return total_; }
    std::size_t heldBytes() const { return terms_.capacity() * sizeof(T); }
    // Lets go of spare room. A count that only grew holds no terms at all: see operator+=.
    void shrinkToFit() { terms_.shrink_to_fit(); }
    // Lets go of the terms and keeps their room, for a sum that is never added to another one.
    void forgetTerms() {
        terms_.clear();
        if constexpr (std::is_integral_v<T>) head_ = T{};
    }

  private:
    static T plus(T a, T b) {
        if constexpr (std::is_integral_v<T>) {
            return addSaturating(a, b);
        } else {
            return a + b;
        }
    }

    // A sum of money has no head and keeps no room for one: a kept chat holds dozens of sums.
    struct NoHead {
        bool operator==(const NoHead&) const = default;
    };

    T total_{};
    // Counts only: the sum of the positive terms before any other, never capped.
    [[no_unique_address]] std::conditional_t<std::is_integral_v<T>, T, NoHead> head_{};
    std::vector<T> terms_;
};

using DollarSum = OrderedSum<double>;
using TokenSum = OrderedSum<std::int64_t>;  // saturating

static_assert(sizeof(DollarSum) == sizeof(double) + sizeof(std::vector<double>));

}  // namespace tolvin
