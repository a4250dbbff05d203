#include "desktop/gui/desk/desk_prompt_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desk/desk_format.h"
#include "app/desk/desk_view_texts.h"
#include "app/desk/desk_wording.h"
#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;
using desk::DeskValveOutcomeDisplay;

class WarmingBar : public QWidget {
  public:
    WarmingBar(double fill, QWidget* parent) : QWidget(parent), fill_(fill) {
        setObjectName(QStringLiteral("warmingBar"));
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    double fill() const { return fill_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DeskColor::bg2());
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        if (fill_ > 0) {
            p.setBrush(DeskColor::t1());
            p.drawRoundedRect(QRectF(0, 0, width() * fill_, height()), 2, 2);
        }
    }

  private:
    double fill_;
};

QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout) {
    auto* w = new QWidget(parent);
    *layout = new QVBoxLayout(w);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return w;
}

void connectAction(QPushButton* button, const std::function<void()>& action) {
    QObject::connect(button, &QPushButton::clicked, button, [action] {
        if (action) action();
    });
}

QWidget* readyBlock(const desk::DeskPromptFace& face, const DeskPromptSectionActions& actions,
                    QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* block = column(parent, 0, &layout);
    layout->addWidget(
        label(QStringLiteral("prompt ready"), {11, QFont::Normal, false, DeskColor::t2()}));
    if (!face.readyPrompt) {
        addTopInset(layout, 6);
        layout->addWidget(label(QStringLiteral("no closeout summary on disk yet"),
                                {11, QFont::Normal, false, DeskColor::t2()}));
        return block;
    }
    addTopInset(layout, 6);
    QWidget* box = scrollingTextBox(qs(*face.readyPrompt), 240, block);
    box->setObjectName(QStringLiteral("promptBox"));
    layout->addWidget(box);
    auto* copy =
        button(face.copiedWashing ? QStringLiteral("copied") : QStringLiteral("copy prompt"),
               face.copiedWashing ? ButtonLook::copyWashing : ButtonLook::copy, block);
    copy->setObjectName(QStringLiteral("copyPromptButton"));
    connectAction(copy, actions.copy);
    layout->addWidget(copy);
    addTopInset(layout, 12);
    QPushButton* fresh =
        wrappingButton(QStringLiteral("start fresh chat in a terminal"), std::nullopt, block);
    fresh->setObjectName(QStringLiteral("freshChatButton"));
    connectAction(fresh, actions.startFreshChat);
    layout->addWidget(fresh);
    if (face.finishFace) {
        addTopInset(layout, 12);
        layout->addWidget(makeOutcomeLine(*face.finishFace, block));
    }
    if (face.paidHandoffAfter) {
        addTopInset(layout, 6);
        QLabel* after = wrapping(qs(*face.paidHandoffAfter),
                                 {11, QFont::Normal, false, DeskColor::t2()}, block);
        after->setObjectName(QStringLiteral("paidHandoffAfterLine"));
        layout->addWidget(after);
    }
    return block;
}

QWidget* finishButton(const desk::DeskPromptFace& face, const DeskPromptSectionActions& actions,
                      QWidget* parent) {
    std::optional<QString> clause;
    if (face.finishClause) clause = qs(*face.finishClause);
    QPushButton* b = wrappingButton(qs(face.valveText), clause, parent);
    b->setObjectName(QStringLiteral("finishButton"));
    b->findChild<QLabel*>(QStringLiteral("buttonTitle"))
        ->setObjectName(QStringLiteral("finishLabel"));
    if (auto* words = b->findChild<QLabel*>(QStringLiteral("buttonClause")))
        words->setObjectName(QStringLiteral("finishClause"));
    connectAction(b, actions.finish);
    return b;
}

QWidget* valveSection(const desk::DeskPromptFace& face, const DeskPromptSectionActions& actions,
                      QWidget* parent) {
    using Valve = desk::DeskPromptFace::Valve;
    switch (face.valve) {
        case Valve::none:
            return nullptr;
        case Valve::keptLocal:
            return label(qs(face.valveText), {11, QFont::Normal, false, DeskColor::t2()}, parent);
        case Valve::running: {
            auto* l =
                label(qs(face.valveText), {13, QFont::Normal, false, DeskColor::t2()}, parent);
            l->setObjectName(QStringLiteral("runningLine"));
            return l;
        }
        case Valve::outcome:
            return makeOutcomeLine(*face.outcome, parent);
        case Valve::finishButton:
            return finishButton(face, actions, parent);
    }
    return nullptr;
}

// The prepare lines and button, in the prepare block and under a warming chat's progress.
void addPrepareRow(const desk::DeskPromptFace& face, const DeskPromptSectionActions& actions,
                   QWidget* block, QVBoxLayout* layout) {
    for (const auto& line : face.prepareLines) {
        auto* l = wrapping(qs(line.text),
                           {line.large ? 13 : 11, QFont::Normal, false, DeskColor::t2()}, block);
        l->setObjectName(QStringLiteral("prepareLine"));
        layout->addWidget(l);
    }
    if (face.prepareButton) {
        QPushButton* b = wrappingButton(QStringLiteral("prepare this chat on your computer"),
                                        std::nullopt, block);
        b->setObjectName(QStringLiteral("prepareButton"));
        connectAction(b, actions.prepare);
        layout->addWidget(b);
    }
}

QWidget* prepareBlock(const desk::DeskPromptFace& face, const DeskPromptSectionActions& actions,
                      QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* block = column(parent, 10, &layout);
    addPrepareRow(face, actions, block, layout);
    return block;
}

QWidget* warmingBlock(const desk::DeskPromptFace& face, const DeskPromptSectionActions& actions,
                      QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* block = column(parent, 10, &layout);
    layout->addWidget(
        label(QStringLiteral("CLOSEOUT WARMING"), {11, QFont::Normal, false, DeskColor::t2()}));
    layout->addWidget(new WarmingBar(desk::DeskDetailTexts::warmingFill(face.percent), block));
    auto* line = new QHBoxLayout();
    auto* percent = label(QString::number(face.percent) + QLatin1Char('%'),
                          {13, QFont::Normal, true, DeskColor::t0()});
    percent->setObjectName(QStringLiteral("warmingPercent"));
    line->addWidget(percent);
    if (face.estimateSeconds) {
        line->addWidget(label(qs(desk::DeskTimeWording::warmingClause(*face.estimateSeconds)),
                              {11, QFont::Normal, false, DeskColor::t2()}));
    }
    line->addStretch(1);
    layout->addLayout(line);
    addPrepareRow(face, actions, block, layout);
    if (QWidget* valve = valveSection(face, actions, block)) {
        auto* holder = new QWidget(block);
        auto* inset = new QVBoxLayout(holder);
        inset->setContentsMargins(0, 4, 0, 0);
        inset->addWidget(valve);
        layout->addWidget(holder);
    }
    return block;
}

}  // namespace

QWidget* makeOutcomeLine(const DeskValveOutcomeDisplay& display, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("outcomeLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    QString first;
    QString second;
    QColor firstColor = DeskColor::t0();
    switch (display.kind) {
        case DeskValveOutcomeDisplay::Kind::success:
            first = qs("finished with " + display.modelName + ". used " +
                       desk::DeskPriceWording::text(display.actualUSD));
            if (display.estimateUSD)
                second = qs("· est " + desk::DeskPriceWording::text(*display.estimateUSD));
            break;
        case DeskValveOutcomeDisplay::Kind::successTokens:
            first = qs("finished with " + display.modelName + ". used " +
                       desk::DeskPriceWording::tokensText(display.actualTokens));
            if (display.estimateTokens) {
                second = qs("· est " + desk::DeskPriceWording::tokensText(*display.estimateTokens));
            }
            break;
        case DeskValveOutcomeDisplay::Kind::failure:
            first = qs(display.message);
            firstColor = DeskColor::t2();
            break;
        case DeskValveOutcomeDisplay::Kind::free:
            first = QStringLiteral("finished with the local model. free.");
            break;
    }
    const TextLook look{13, QFont::Normal, false, firstColor};
    if (display.kind == DeskValveOutcomeDisplay::Kind::failure) {
        // Its cause may name a path longer than the column is wide.
        row->addWidget(wrapping(first, look, line), 1);
        return line;
    }
    row->addWidget(label(first, look, line));
    if (!second.isEmpty())
        row->addWidget(label(second, {13, QFont::Normal, false, DeskColor::t2()}, line));
    row->addStretch(1);
    return line;
}

QWidget* makePromptSection(const desk::DeskPromptFace& face,
                           const DeskPromptSectionActions& actions, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("promptSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 20, 0, 0);
    QWidget* block = nullptr;
    switch (face.block) {
        case desk::DeskPromptFace::Block::ready:
            block = readyBlock(face, actions, section);
            break;
        case desk::DeskPromptFace::Block::warming:
            block = warmingBlock(face, actions, section);
            break;
        case desk::DeskPromptFace::Block::prepare:
            block = prepareBlock(face, actions, section);
            break;
    }
    layout->addWidget(block);
    return section;
}

}  // namespace tolvin::shellapp
