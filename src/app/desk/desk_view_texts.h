#pragma once

// What the desk's views draw, worked out without a toolkit: the row's caption and figure, the
// list's group headers, the detail pane's figure, the reader's body parts and turn anchors,
// and the list width during a divider drag. The views only place these values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desk/desk_row.h"

namespace tolvin::desk {

// The colour a text is drawn in, by the desk palette's token.
enum class DeskTone { t0, t1, t2, accent, alert };

struct DeskToned {
    std::string text;
    DeskTone tone = DeskTone::t2;
    bool operator==(const DeskToned&) const = default;
};

namespace DeskRowTexts {
// "cache dies in 95s", "warming 37%", "prompt ready", or nothing.
std::optional<DeskToned> caption(const DeskRow& row);
// "resume 240K", "each turn ~130K", "88K held", toned by the token band.
DeskToned figure(const DeskRow& row);
}  // namespace DeskRowTexts

// Everything one row of the list draws as of `now`: a row view changes only what differs from
// the face it shows.
struct DeskRowFace {
    DeskListDotState dot = DeskListDotState::hollow;
    std::optional<std::string> name;  // present and not empty, its controls made harmless
    std::string secondLine;
    std::optional<DeskToned> caption;
    DeskToned figure;
    bool isSelected = false;
    bool redBar = false;
    double opacity = 1.0;
    bool operator==(const DeskRowFace&) const = default;

    static DeskRowFace of(const DeskRow& row, bool isSelected, bool forceGrayed, double now);
};

namespace DeskListTexts {
// "3 worker sessions", "1 worker session".
std::string workerFoldHeader(std::size_t count);
// "2 hidden".
std::string hiddenHeader(std::size_t count);
// "no feed yet" before any feed, "no chats yet" after.
std::string emptyList(bool hasFeed);
}  // namespace DeskListTexts

namespace DeskDetailTexts {
// The big figure: the label in capitals and the value, alert-toned for a chat to act on.
struct Figure {
    std::string label;
    DeskToned value;
    bool operator==(const Figure&) const = default;
};
Figure figure(const DeskRow& row);
// "cache dies in 95s".
std::optional<std::string> nudge(const DeskRow& row);
// The bar's filled share, 0 to 1, of a warming percent.
double warmingFill(std::int64_t percent);
}  // namespace DeskDetailTexts

namespace DeskReaderTexts {
struct BodyPart {
    bool isCode = false;
    std::string text;
    bool operator==(const BodyPart&) const = default;
};
// Prose and fenced code, in order; prose trimmed and dropped when empty, code kept even when
// empty; an open fence makes the rest code.
std::vector<BodyPart> bodyParts(std::string_view text);
// "turn-0" for the newest turn; counted from the end so that a turn keeps its anchor when
// earlier turns arrive.
std::string turnAnchor(std::size_t indexFromOldest, std::size_t turnCount);
}  // namespace DeskReaderTexts

// One drag of the divider between the list and the detail pane. The window width of the drag's
// start bounds the whole drag.
struct DeskDividerDragState {
    std::optional<double> dragBaseWidth;
    std::optional<double> dragWindowWidth;
    double liveTranslation = 0;

    bool isDragging() const { return dragBaseWidth && dragWindowWidth; }
    // The list width to draw now.
    double renderedWidth(std::optional<double> persisted, double defaultWidth,
                         double windowWidth) const;
    // A drag moved by `translation`; the base is taken at the first move.
    void moved(double translation, std::optional<double> persisted, double defaultWidth,
               double windowWidth);
    // The width to save at the end of a drag moved by `translation`; the state goes idle.
    double ended(double translation, std::optional<double> persisted, double defaultWidth,
                 double windowWidth);
    // 360 beside the rail (from 1000 wide), 380 otherwise.
    static double defaultWidth(double windowWidth);
};

}  // namespace tolvin::desk
