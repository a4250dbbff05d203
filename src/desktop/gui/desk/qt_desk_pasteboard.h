#pragma once

// The desk's clipboard seam on the toolkit's clipboard. Main thread only.

#include "app/desk/desk_seams.h"

namespace tolvin::shellapp {

class QtDeskPasteboard final : public desk::DeskPasteboardWriting {
  public:
    void setString(const std::string& text) override;
};

// Posts a task to the main thread's event loop; never runs it inline.
desk::DeskExecutor mainThreadExecutor();

}  // namespace tolvin::shellapp
