#pragma once

// While the figures keep parts as last read, the places those wait on (a folder of another
// identity in the place of one read, a closed folder or transcript) are looked at a few per tick,
// round robin, a stat or two each: one found there again as it was read makes a recompute due at
// once, so that the figures follow within seconds. Figures that keep nothing cost nothing; a
// folder that was never readable keeps no part and is never looked at.

#include <cstddef>
#include <memory>
#include <vector>

#include "daemon/loop/odometer.h"
#include "meter/parts/kept_parts.h"
#include "meter/parts/path_look.h"

namespace tolvin::Daemon {

class KeptPartsWatch {
  public:
    static constexpr std::size_t kPlacesPerLook = 4;

    // Looks at the next few places of the `published` bundle's; answers whether one is back. A
    // place found back is answered once, until a look finds it away again: a recompute that
    // still keeps its parts (something below it closed as well) is not made over and over.
    bool someBack(const std::shared_ptr<const Odometer::Bundle>& published,
                  const PathProbe& probe = lookAtPathNow);

  private:
    std::weak_ptr<const Odometer::Bundle> of_;
    std::size_t next_ = 0;
    std::vector<KeptParts::Watch> followed_;
};

}  // namespace tolvin::Daemon
