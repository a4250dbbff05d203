#include "daemon/loop/kept_parts_watch.h"

#include <algorithm>

namespace tolvin::Daemon {

bool KeptPartsWatch::someBack(const std::shared_ptr<const Odometer::Bundle>& published,
                              const PathProbe& probe) {
    if (!published || published->keptWatch.empty()) {
        of_.reset();
        followed_.clear();
        return false;
    }
    const std::vector<KeptParts::Watch>& places = published->keptWatch;
    if (of_.owner_before(published) || published.owner_before(of_)) {
        of_ = published;
        next_ = 0;
    }
    bool back = false;
    for (std::size_t looked = 0; looked < std::min(kPlacesPerLook, places.size()); ++looked) {
        const KeptParts::Watch& place = places[next_];
        next_ = (next_ + 1) % places.size();
        const auto followed = std::find(followed_.begin(), followed_.end(), place);
        if (!KeptParts::isBack(place, probe)) {
            if (followed != followed_.end()) followed_.erase(followed);
        } else if (followed == followed_.end()) {
            followed_.push_back(place);
            back = true;
        }
    }
    return back;
}

}  // namespace tolvin::Daemon
