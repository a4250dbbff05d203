#pragma once

// The bottom of the detail pane: what this computer has digested of the chat, and its recent
// turns as a plain reader, code set apart. Each turn carries an anchor counted from the newest
// turn, so that a turn keeps its anchor when "read earlier" adds turns in front of it.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/desk/desk_transcript_reader.h"

namespace tolvin::shellapp {

struct DeskReaderInputs {
    std::optional<std::string> digest;
    desk::DeskTranscriptReadResult readResult;
    desk::DeskReaderDepth depth;
    // Called with the anchor of the oldest turn shown, before the window grows.
    std::function<void(const std::string& anchor)> onReadEarlier;
};

QWidget* makeReaderView(const DeskReaderInputs& inputs, QWidget* parent);

}  // namespace tolvin::shellapp
