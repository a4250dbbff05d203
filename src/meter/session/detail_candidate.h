#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// One candidate detail line of the receipt: unrounded dollars, and the first 8 characters of
// the session id it belongs to.
struct DetailCandidate {
    std::string text;
    double usd = 0;
    std::optional<std::string> sessionId;
    bool operator==(const DetailCandidate&) const = default;
};

// How many detail lines a receipt list shows.
constexpr std::size_t kDetailLinesShown = 10;

// The candidates of one receipt list that it can show: the first `kDetailLinesShown` by
// dollars descending, equal dollars by text in the standard order, then in the order they
// came, as a stable sort of all of them would put them. A pass can make a candidate for
// every turn; only these are kept.
class DetailCandidates {
  public:
    using value_type = DetailCandidate;
    using const_iterator = std::vector<DetailCandidate>::const_iterator;

    DetailCandidates() = default;
    DetailCandidates(std::initializer_list<DetailCandidate> candidates);

    void push_back(DetailCandidate candidate);
    // False when a candidate of `usd` dollars would surely be dropped now (the list is full and
    // it is worth less than every kept one), so its text need not be made.
    bool mightKeep(double usd) const {
        return kept_.size() < kDetailLinesShown || !(usd < kept_.back().usd);
    }

    // The kept candidates, first shown first.
    const_iterator begin() const { return kept_.begin(); }
    const_iterator end() const { return kept_.end(); }
    std::size_t size() const { return kept_.size(); }
    bool empty() const { return kept_.empty(); }
    const DetailCandidate& operator[](std::size_t i) const { return kept_[i]; }
    const DetailCandidate& at(std::size_t i) const { return kept_.at(i); }

  private:
    std::vector<DetailCandidate> kept_;
};

// The receipt's short form of a session id: its first 8 characters.
std::string shortSessionId(const std::string& sessionId);

}  // namespace tolvin
