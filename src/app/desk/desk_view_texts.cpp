#include "app/desk/desk_view_texts.h"

#include <algorithm>

#include "app/desk/desk_format.h"
#include "app/desk/desk_pane_layout.h"
#include "app/desk/desk_rows.h"
#include "app/desk/desk_wording.h"
#include "base/text/display_text.h"
#include "base/text/text.h"

namespace tolvin::desk {
namespace {

DeskTone bandTone(std::int64_t tokens) {
    switch (DeskResumeFigureBrightness::band(tokens)) {
        case DeskResumeFigureBrightness::Band::cheap:
            return DeskTone::t2;
        case DeskResumeFigureBrightness::Band::typical:
            return DeskTone::t1;
        case DeskResumeFigureBrightness::Band::heavy:
            return DeskTone::t0;
    }
    return DeskTone::t1;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<DeskToned> DeskRowTexts::caption(const DeskRow& row) {
    if (row.nudge) {
        return DeskToned{"cache dies in " + std::to_string(row.nudge->secondsRemaining) + "s",
                         DeskTone::t1};
    }
    switch (row.promptState.kind) {
        case DeskPromptDisplay::Kind::warming:
            return DeskToned{"warming " + std::to_string(row.promptState.percent) + "%",
                             DeskTone::t2};
        case DeskPromptDisplay::Kind::ready:
            return DeskToned{"prompt ready", DeskTone::accent};
        case DeskPromptDisplay::Kind::absent:
        case DeskPromptDisplay::Kind::quiet:
            break;
    }
    return std::nullopt;
}

DeskToned DeskRowTexts::figure(const DeskRow& row) {
    const std::string tokens = DeskFormat::tokens(row.contextTokens);
    std::string text;
    switch (row.light) {
        case DeskRowLight::act:
            text = "resume " + tokens;
            break;
        case DeskRowLight::watch:
            text = "each turn ~" + tokens;
            break;
        case DeskRowLight::quiet:
            text = tokens + " held";
            break;
    }
    return {text, bandTone(row.contextTokens)};
}

DeskRowFace DeskRowFace::of(const DeskRow& row, bool isSelected, bool forceGrayed, double now) {
    DeskRowFace face;
    face.dot = listDotState(row.promptState);
    if (row.name && !row.name->empty()) face.name = text::replaceControlsKeepingMarks(*row.name);
    face.secondLine = text::replaceControlsKeepingMarks(
        DeskIdentityLine::secondLine(row.name, row.project, row.lastActivity, now));
    face.caption = DeskRowTexts::caption(row);
    face.figure = DeskRowTexts::figure(row);
    face.isSelected = isSelected;
    face.redBar =
        DeskRowAccent::isCompoundRed(row.contextTokens, row.lastActivity, row.promptState, now);
    face.opacity = forceGrayed ? DeskRowAccent::dormantOpacity
                               : DeskRowAccent::rowOpacity(row.lastActivity, now);
    return face;
}

std::string DeskListTexts::workerFoldHeader(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " worker session" : " worker sessions");
}

std::string DeskListTexts::hiddenHeader(std::size_t count) {
    return std::to_string(count) + " hidden";
}

std::string DeskListTexts::emptyList(bool hasFeed) {
    return hasFeed ? "no chats yet" : "no feed yet";
}

DeskDetailTexts::Figure DeskDetailTexts::figure(const DeskRow& row) {
    return {upper(DeskStatFigure::label(row)),
            {DeskStatFigure::value(row),
             row.light == DeskRowLight::act ? DeskTone::alert : DeskTone::t0}};
}

std::optional<std::string> DeskDetailTexts::nudge(const DeskRow& row) {
    if (!row.nudge) return std::nullopt;
    return "cache dies in " + std::to_string(row.nudge->secondsRemaining) + "s";
}

double DeskDetailTexts::warmingFill(std::int64_t percent) {
    return static_cast<double>(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0;
}

std::vector<DeskReaderTexts::BodyPart> DeskReaderTexts::bodyParts(std::string_view text) {
    std::vector<BodyPart> parts;
    bool code = false;
    while (true) {
        const auto fence = text.find("```");
        const std::string_view piece = text.substr(0, fence);
        if (code) {
            std::string_view body = piece;
            if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
            if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
            parts.push_back({true, std::string(body)});
        } else if (const auto prose = trimmed(piece); !prose.empty()) {
            parts.push_back({false, std::string(prose)});
        }
        if (fence == std::string_view::npos) break;
        text.remove_prefix(fence + 3);
        code = !code;
    }
    return parts;
}

std::string DeskReaderTexts::turnAnchor(std::size_t indexFromOldest, std::size_t turnCount) {
    return "turn-" + std::to_string(turnCount - 1 - indexFromOldest);
}

double DeskDividerDragState::defaultWidth(double windowWidth) {
    return DeskPaneLayout::showsRail(windowWidth) ? DeskPaneLayout::listWidth : 380.0;
}

double DeskDividerDragState::renderedWidth(std::optional<double> persisted, double defaultWidth,
                                           double windowWidth) const {
    if (!isDragging()) {
        return DeskPaneLayout::clampedListWidth(persisted.value_or(defaultWidth), windowWidth);
    }
    const double base = DeskPaneLayout::clampedListWidth(*dragBaseWidth, *dragWindowWidth);
    return DeskPaneLayout::clampedListWidth(base + liveTranslation, *dragWindowWidth);
}

void DeskDividerDragState::moved(double translation, std::optional<double> persisted,
                                 double defaultWidth, double windowWidth) {
    if (!isDragging()) {
        dragBaseWidth =
            DeskPaneLayout::clampedListWidth(persisted.value_or(defaultWidth), windowWidth);
        dragWindowWidth = windowWidth;
    }
    liveTranslation = translation;
}

double DeskDividerDragState::ended(double translation, std::optional<double> persisted,
                                   double defaultWidth, double windowWidth) {
    moved(translation, persisted, defaultWidth, windowWidth);
    const double width = renderedWidth(persisted, defaultWidth, windowWidth);
    *this = {};
    return width;
}

}  // namespace tolvin::desk
