#include "app/gui/desk/desk_prompt_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desk/desk_format.h"
#include "app/desk/desk_offer_estimate.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_texts.h"
#include "app/desk/desk_wording.h"
#include "app/gui/desk_colors.h"
#include "app/gui/desk/desk_widgets.h"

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

QWidget* readyBlock(const DeskPromptSectionInputs& in, QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* block = column(parent, 0, &layout);
    layout->addWidget(
        label(QStringLiteral("prompt ready"), {11, QFont::Normal, false, DeskColor::t2()}));
    const auto prompt = in.viewModel.readyPromptText(in.row.sessionId);
    if (!prompt) {
        addTopInset(layout, 6);
        layout->addWidget(label(QStringLiteral("no closeout summary on disk yet"),
                                {11, QFont::Normal, false, DeskColor::t2()}));
        return block;
    }
    addTopInset(layout, 6);
    QWidget* box = scrollingTextBox(qs(*prompt), 240, block);
    box->setObjectName(QStringLiteral("promptBox"));
    layout->addWidget(box);
    auto* copy = button(in.copiedWashing ? QStringLiteral("copied") : QStringLiteral("copy prompt"),
                        in.copiedWashing ? ButtonLook::copyWashing : ButtonLook::copy, block);
    copy->setObjectName(QStringLiteral("copyPromptButton"));
    QObject::connect(copy, &QPushButton::clicked, copy, [onCopy = in.onCopy] {
        if (onCopy) onCopy();
    });
    layout->addWidget(copy);
    addTopInset(layout, 12);
    auto* fresh =
        button(QStringLiteral("start fresh chat in a terminal"), ButtonLook::primary, block);
    fresh->setObjectName(QStringLiteral("freshChatButton"));
    QObject::connect(
        fresh, &QPushButton::clicked, fresh,
        [&vm = in.viewModel, id = in.row.sessionId] { vm.startFreshChat(id, "claude"); });
    layout->addWidget(fresh);
    if (const auto face = in.viewModel.finishFaceDisplay(in.row.sessionId)) {
        addTopInset(layout, 12);
        layout->addWidget(makeOutcomeLine(*face, block));
    }
    return block;
}

QWidget* finishButton(const DeskPromptSectionInputs& in, const std::string& title,
                      QWidget* parent) {
    const bool cash = in.viewModel.isCashState();
    const auto usd = in.viewModel.offerEstimateUSD(in.row.sessionId);
    const auto tokens = cash ? std::nullopt : in.viewModel.offerEstimateTokens(in.row.sessionId);
    const auto offer = desk::DeskOfferEstimateDisplay::make(usd, cash, tokens);
    if (!offer.rendersValve()) return nullptr;
    auto* b = button(QString(), ButtonLook::primary, parent);
    b->setObjectName(QStringLiteral("finishButton"));
    auto* line = new QHBoxLayout(b);
    line->setContentsMargins(28, 14, 28, 14);
    line->addStretch(1);
    auto* words = label(qs(title), {15, QFont::Medium, false, DeskColor::t0()}, b);
    words->setObjectName(QStringLiteral("finishLabel"));
    pinColor(words, DeskColor::t0());
    line->addWidget(words);
    if (const auto clause = offer.clauseText()) {
        auto* extra = label(qs(*clause), {15, QFont::Medium, false, DeskColor::t2()}, b);
        extra->setObjectName(QStringLiteral("finishClause"));
        pinColor(extra, DeskColor::t2());
        line->addWidget(extra);
    }
    line->addStretch(1);
    for (auto* child : b->findChildren<QLabel*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    b->setMinimumHeight(words->sizeHint().height() + 30);
    QObject::connect(b, &QPushButton::clicked, b,
                     [&vm = in.viewModel, id = in.row.sessionId] { vm.finishNowWithHaiku(id); });
    return b;
}

QWidget* valveSection(const DeskPromptSectionInputs& in, QWidget* parent) {
    const std::string& id = in.row.sessionId;
    const TextLook quiet11{11, QFont::Normal, false, DeskColor::t2()};
    if (const auto line = in.viewModel.finishNowQuietLine())
        return label(qs(*line), quiet11, parent);
    if (const auto running = in.viewModel.runningLabel(id)) {
        auto* l = label(qs(*running), {13, QFont::Normal, false, DeskColor::t2()}, parent);
        l->setObjectName(QStringLiteral("runningLine"));
        return l;
    }
    if (const auto outcome = in.viewModel.outcomeDisplay(id))
        return makeOutcomeLine(*outcome, parent);
    if (const auto title = in.viewModel.finishNowButtonLabel())
        return finishButton(in, *title, parent);
    return nullptr;
}

QPushButton* prepareButton(const DeskPromptSectionInputs& in, QWidget* parent);

// Background passes leave the end of a mostly tool-output chat unmapped, so a warming chat
// offers the prepare that finishes it: the running line while it runs, the bail sentence when
// it stopped early, and the button.
QWidget* warmingPrepareRow(const DeskPromptSectionInputs& in, QWidget* parent) {
    desk::DeskViewModel& vm = in.viewModel;
    const std::string& id = in.row.sessionId;
    const TextLook line13{13, QFont::Normal, false, DeskColor::t2()};
    if (const auto running = vm.preparingLabel(id)) {
        auto* l = label(qs(*running), line13, parent);
        l->setObjectName(QStringLiteral("prepareLine"));
        return l;
    }
    QVBoxLayout* layout = nullptr;
    QWidget* row = column(parent, 10, &layout);
    if (const auto bail = vm.primerBailLine(id)) {
        auto* l = label(qs(*bail), line13, row);
        l->setObjectName(QStringLiteral("prepareLine"));
        l->setWordWrap(true);
        layout->addWidget(l);
    }
    if (QPushButton* b = prepareButton(in, row)) layout->addWidget(b);
    // The availability check runs when this row comes into view, at most once a showing.
    QTimer::singleShot(0, row, [&vm] { vm.ensureTier1AvailabilityChecked(); });
    return row;
}

QWidget* warmingBlock(const DeskPromptSectionInputs& in, QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* block = column(parent, 10, &layout);
    const auto& state = in.row.promptState;
    layout->addWidget(
        label(QStringLiteral("CLOSEOUT WARMING"), {11, QFont::Normal, false, DeskColor::t2()}));
    layout->addWidget(new WarmingBar(desk::DeskDetailTexts::warmingFill(state.percent), block));
    auto* line = new QHBoxLayout();
    auto* percent = label(QString::number(state.percent) + QLatin1Char('%'),
                          {13, QFont::Normal, true, DeskColor::t0()});
    percent->setObjectName(QStringLiteral("warmingPercent"));
    line->addWidget(percent);
    if (state.estimateSeconds) {
        line->addWidget(label(qs(desk::DeskTimeWording::warmingClause(*state.estimateSeconds)),
                              {11, QFont::Normal, false, DeskColor::t2()}));
    }
    line->addStretch(1);
    layout->addLayout(line);
    if (QWidget* prepare = warmingPrepareRow(in, block)) layout->addWidget(prepare);
    if (QWidget* valve = valveSection(in, block)) {
        auto* holder = new QWidget(block);
        auto* inset = new QVBoxLayout(holder);
        inset->setContentsMargins(0, 4, 0, 0);
        inset->addWidget(valve);
        layout->addWidget(holder);
    }
    return block;
}

QPushButton* prepareButton(const DeskPromptSectionInputs& in, QWidget* parent) {
    if (!in.viewModel.prepareButtonRenders()) return nullptr;
    auto* b =
        button(QStringLiteral("prepare this chat on your computer"), ButtonLook::primary, parent);
    b->setObjectName(QStringLiteral("prepareButton"));
    QObject::connect(b, &QPushButton::clicked, b,
                     [&vm = in.viewModel, id = in.row.sessionId] { vm.prepareNow(id); });
    return b;
}

QWidget* prepareBlock(const DeskPromptSectionInputs& in, QWidget* parent) {
    QVBoxLayout* layout = nullptr;
    QWidget* block = column(parent, 10, &layout);
    const std::string& id = in.row.sessionId;
    desk::DeskViewModel& vm = in.viewModel;
    const TextLook line13{13, QFont::Normal, false, DeskColor::t2()};
    const TextLook line11{11, QFont::Normal, false, DeskColor::t2()};
    const auto add = [&](const std::optional<std::string>& text, const TextLook& look) {
        if (!text) return;
        auto* l = label(qs(*text), look, block);
        l->setObjectName(QStringLiteral("prepareLine"));
        l->setWordWrap(true);
        layout->addWidget(l);
    };
    if (const auto running = vm.preparingLabel(id)) {
        add(running, line13);
    } else if (const auto failed = vm.prepareFailureLine(id)) {
        add(failed, line13);
    } else if (const auto unavailable = vm.primerUnavailableLine(id)) {
        add(unavailable, line11);
    } else {
        if (const auto bail = vm.primerBailLine(id)) {
            add(bail, line13);
        } else {
            add(vm.prepareStatusLine(in.row), line11);
            add(vm.prepareTimingLine(in.row), line11);
        }
        if (QPushButton* b = prepareButton(in, block)) layout->addWidget(b);
        // The availability check runs when this block comes into view, at most once a showing.
        QTimer::singleShot(0, block, [&vm] { vm.ensureTier1AvailabilityChecked(); });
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
    auto* firstLabel = label(first, {13, QFont::Normal, false, firstColor}, line);
    firstLabel->setWordWrap(display.kind == DeskValveOutcomeDisplay::Kind::failure);
    row->addWidget(firstLabel);
    if (!second.isEmpty())
        row->addWidget(label(second, {13, QFont::Normal, false, DeskColor::t2()}, line));
    row->addStretch(1);
    return line;
}

QWidget* makePromptSection(const DeskPromptSectionInputs& in, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("promptSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 20, 0, 0);
    const auto& state = in.row.promptState;
    QWidget* block = nullptr;
    // A prepare that reached ready shows its prompt before the feed catches up.
    if (state.kind == desk::DeskPromptDisplay::Kind::ready ||
        in.viewModel.primerReachedReady(in.row.sessionId)) {
        block = readyBlock(in, section);
    } else if (state.isWarming()) {
        block = warmingBlock(in, section);
    } else {
        block = prepareBlock(in, section);
    }
    layout->addWidget(block);
    return section;
}

}  // namespace tolvin::shellapp
