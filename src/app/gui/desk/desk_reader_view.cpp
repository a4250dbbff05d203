/*
 * Builds the reader block of the detail pane as a tree of Qt widgets from one set of inputs.
 * makeReaderView stacks the digest box over the recent turns. recentStretch puts a depth line, and
 * sometimes a button, above one widget per turn, and turnView splits each turn's text into prose
 * and code labels. Nothing here keeps state or refreshes itself, so a longer window or a new
 * digest shows only after makeReaderView is called again with new inputs.
 */
#include "app/gui/desk/desk_reader_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/desk/desk_view_texts.h"
#include "app/gui/desk_colors.h"
#include "app/gui/desk/desk_widgets.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;

QWidget* digestSection(const std::string& digest, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("digestSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(QStringLiteral("already digested on your computer"),
                            {11, QFont::Normal, false, DeskColor::t2()}));
    QWidget* area = scrollingTextBox(qs(digest), 240, section);
    area->setObjectName(QStringLiteral("digestBox"));
    layout->addWidget(area);
    return section;
}

QWidget* codePart(const std::string& text, QWidget* parent) {
    auto* code = label(qs(text), {12, QFont::Normal, true, DeskColor::t1()}, parent);
    code->setObjectName(QStringLiteral("codePart"));
    code->setWordWrap(true);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The fill goes in as an rgba() string: bg2 becomes rgba(45,43,40,255).
    code->setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:5px;padding:12px;}")
                            .arg(DeskColor::css(DeskColor::bg2())));
    return code;
}

// The anchor becomes the widget's object name, so a turn can be found again by name after the
// reader is rebuilt.
QWidget* turnView(const desk::DeskReaderTurn& turn, const std::string& anchor, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(qs(anchor));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    // Every role other than `you` is headed CLAUDE. The label is made without a parent; `view`
    // adopts it when the header layout joins the main one below.
    header->addWidget(label(
        turn.role == desk::DeskReaderRole::you ? QStringLiteral("YOU") : QStringLiteral("CLAUDE"),
        {11, QFont::Normal, false, DeskColor::t2()}));
    header->addWidget(hLine(DeskColor::hairline(), view));
    layout->addLayout(header);
    // Parts are added in the order bodyParts returns them, so code stays between the prose that
    // surrounds it.
    for (const auto& part : desk::DeskReaderTexts::bodyParts(turn.text)) {
        if (part.isCode) {
            layout->addWidget(codePart(part.text, view));
        } else {
            auto* prose = label(qs(part.text), {13, QFont::Normal, false, DeskColor::t1()}, view);
            prose->setWordWrap(true);
            prose->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(prose);
        }
    }
    return view;
}

QWidget* recentStretch(const DeskReaderInputs& in, QWidget* parent) {
    // A missing file yields this one line only, with no depth line, button or turns. The digest,
    // added by makeReaderView, still stands above it.
    if (in.readResult.missingFile) {
        return label(QStringLiteral("this chat's file is no longer on disk"),
                     {11, QFont::Normal, false, DeskColor::t2()}, parent);
    }
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    auto* depthRow = new QHBoxLayout();
    depthRow->setSpacing(14);
    auto* depth = label(qs(in.depth.line()), {11, QFont::Normal, false, DeskColor::t2()}, section);
    depth->setObjectName(QStringLiteral("depthLine"));
    depthRow->addWidget(depth);
    const std::size_t count = in.readResult.turns.size();
    if (in.depth.showsControl()) {
        auto* earlier = button(QStringLiteral("read earlier"), ButtonLook::quietLink, section);
        earlier->setObjectName(QStringLiteral("readEarlierButton"));
        // turns[0] is the oldest turn shown. With 5 turns it lies 4 back from the newest; if the
        // window grows to 8, the same turn has index 3 and is still 4 back. With no turns the
        // anchor is empty.
        const std::string oldest = count ? desk::DeskReaderTexts::turnAnchor(0, count) : "";
        // The callback and anchor are copied because `in` is only a reference and may be gone by
        // the time of the click.
        QObject::connect(earlier, &QPushButton::clicked, earlier,
                         [callback = in.onReadEarlier, oldest] {
                             if (callback) callback(oldest);
                         });
        depthRow->addWidget(earlier);
    }
    depthRow->addStretch(1);
    layout->addLayout(depthRow);
    for (std::size_t i = 0; i < count; ++i) {
        layout->addWidget(
            turnView(in.readResult.turns[i], desk::DeskReaderTexts::turnAnchor(i, count), section));
    }
    return section;
}

}  // namespace

QWidget* makeReaderView(const DeskReaderInputs& in, QWidget* parent) {
    auto* reader = new QWidget(parent);
    reader->setObjectName(QStringLiteral("deskReader"));
    auto* layout = new QVBoxLayout(reader);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->setSpacing(24);
    // An absent digest and an empty one are treated alike: the section is left out, heading
    // included.
    if (in.digest && !in.digest->empty()) layout->addWidget(digestSection(*in.digest, reader));
    layout->addWidget(recentStretch(in, reader));
    return reader;
}

}  // namespace tolvin::shellapp
