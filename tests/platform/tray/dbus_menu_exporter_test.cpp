// The menu exporter alone on a private bus, asked as a panel asks: the tree with its ids and
// states, a click naming its entry's path, ids that stay with their entries as the tree
// changes, and a fresh tree announced only when it changed.

#include "platform/tray/dbus_menu_exporter.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <optional>
#include <set>

#include "platform/tray/tray_bus_support.h"

namespace tolvin::tray {
namespace {

using testing::spinFor;
using testing::spinUntil;
using testing::StandInHost;

TrayMenuEntry item(const QString& title, bool triggers = true) {
    TrayMenuEntry e;
    e.title = title;
    e.triggers = triggers;
    return e;
}

TrayMenuEntry separator() {
    TrayMenuEntry e;
    e.separator = true;
    return e;
}

TrayMenuEntry checkItem(const QString& title, bool checked) {
    TrayMenuEntry e = item(title);
    e.checkable = true;
    e.checked = checked;
    return e;
}

// statement | - | plan > (derived ✓ | - | pro) | launch at login (off, disabled) | a_b
std::vector<TrayMenuEntry> sampleMenu() {
    TrayMenuEntry plan = item(QStringLiteral("plan"), false);
    plan.submenu = {checkItem(QStringLiteral("derived"), true), separator(),
                    checkItem(QStringLiteral("pro"), false)};
    TrayMenuEntry login = checkItem(QStringLiteral("launch at login"), false);
    login.enabled = false;
    return {item(QStringLiteral("statement")), separator(), plan, login,
            item(QStringLiteral("a_b"), false)};
}

class MenuOnTheBus : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isConnected());
        ASSERT_TRUE(menu_.exportOnBus());
        menu_.setEntries(sampleMenu());
        menu_.onTriggered = [this](const TrayMenuPath& path) { clicked_.push_back(path); };
    }

    QDBusMessage call(const QString& method, const QVariantList& args) {
        return host_.call(bus_.baseService(), QStringLiteral("/MenuBar"),
                          QStringLiteral("com.canonical.dbusmenu"), method, args);
    }
    DBusMenuLayoutItem layout(int parent, int depth) {
        const QDBusMessage reply =
            call(QStringLiteral("GetLayout"), {parent, depth, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2) return {};
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1));
    }
    void click(int id, const QString& event = QStringLiteral("clicked")) {
        call(QStringLiteral("Event"),
             {id, event, QVariant::fromValue(QDBusVariant(QString())), 0u});
    }

    QDBusConnection bus_ = testing::freshConnection(QStringLiteral("menu-app"));
    StandInHost host_{QStringLiteral("menu-panel")};
    DBusMenuExporter menu_{bus_};
    std::vector<TrayMenuPath> clicked_;
};

TEST_F(MenuOnTheBus, ThePanelReadsTheTreeWithItsStatesInOrder) {
    const DBusMenuLayoutItem root = layout(0, -1);
    EXPECT_EQ(root.id, 0);
    ASSERT_EQ(root.children.size(), 5);
    const auto& c = root.children;
    EXPECT_EQ(c[0].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("statement"));
    EXPECT_FALSE(c[0].properties.contains(QStringLiteral("toggle-type")));
    EXPECT_EQ(c[1].properties.value(QStringLiteral("type")).toString(),
              QStringLiteral("separator"));
    EXPECT_EQ(c[2].properties.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    ASSERT_EQ(c[2].children.size(), 3);
    EXPECT_EQ(c[2].children[0].properties.value(QStringLiteral("toggle-type")).toString(),
              QStringLiteral("checkmark"));
    EXPECT_EQ(c[2].children[0].properties.value(QStringLiteral("toggle-state")).toInt(), 1);
    EXPECT_EQ(c[2].children[2].properties.value(QStringLiteral("toggle-state")).toInt(), 0);
    EXPECT_EQ(c[3].properties.value(QStringLiteral("enabled")), QVariant(false));
    EXPECT_EQ(c[4].properties.value(QStringLiteral("label")).toString(), QStringLiteral("a__b"))
        << "an underscore would be taken for an access key";
    EXPECT_EQ(c[4].properties.value(QStringLiteral("enabled")), QVariant(false))
        << "an information line is text, not an entry the panel highlights";

    // Depth 0 gives the item alone; a submenu's own id gives its children.
    EXPECT_TRUE(layout(0, 0).children.isEmpty());
    const DBusMenuLayoutItem plan = layout(c[2].id, 1);
    ASSERT_EQ(plan.children.size(), 3);
    EXPECT_EQ(plan.children[2].properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("pro"));

    const QDBusMessage group = call(
        QStringLiteral("GetGroupProperties"),
        {QVariant::fromValue(QList<int>{c[0].id, c[3].id}), QStringList{QStringLiteral("label")}});
    const auto props = qdbus_cast<DBusMenuItemPropertiesList>(group.arguments().value(0));
    ASSERT_EQ(props.size(), 2);
    EXPECT_EQ(props[1].properties,
              (QVariantMap{{QStringLiteral("label"), QStringLiteral("launch at login")}}));
}

TEST_F(MenuOnTheBus, AClickNamesItsEntryAndOnlyEntriesThatTriggerAnswer) {
    const DBusMenuLayoutItem root = layout(0, -1);
    const int pro = root.children[2].children[2].id;
    click(pro);
    ASSERT_TRUE(spinUntil([&] { return !clicked_.empty(); }));
    EXPECT_EQ(clicked_, (std::vector<TrayMenuPath>{{2, 2}}));

    click(root.children[2].id);                             // a submenu's title
    click(root.children[3].id);                             // disabled
    click(root.children[4].id);                             // information only
    click(root.children[0].id, QStringLiteral("hovered"));  // not a click
    click(999);                                             // no such item
    spinFor(200);
    EXPECT_EQ(clicked_.size(), 1u);

    // Panels that send their events in a group: each known id acts, the unknown ones come back.
    DBusMenuEvent statement{root.children[0].id, QStringLiteral("clicked"), QDBusVariant(QString()),
                            0u};
    DBusMenuEvent unknown{999, QStringLiteral("clicked"), QDBusVariant(QString()), 0u};
    const QDBusMessage reply = call(QStringLiteral("EventGroup"),
                                    {QVariant::fromValue(DBusMenuEventList{statement, unknown})});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int>{999});
    ASSERT_TRUE(spinUntil([&] { return clicked_.size() == 2; }));
    EXPECT_EQ(clicked_.back(), (TrayMenuPath{0}));
}

// Every id of the tree, in layout order.
void collectIds(const DBusMenuLayoutItem& item, QList<int>& ids) {
    for (const DBusMenuLayoutItem& child : item.children) {
        ids.append(child.id);
        collectIds(child, ids);
    }
}

// A call that names the menu's ids over and over, a million in all, with ids it does not know
// among them: each known id is answered once, and the menu stays on the bus, answering.
TEST_F(MenuOnTheBus, ACallNamingAMillionIdsAnswersEachKnownIdOnce) {
    QList<int> known;
    collectIds(layout(0, -1), known);
    ASSERT_EQ(known.size(), 8);
    QList<int> many;
    many.reserve(1'000'000);
    while (many.size() < 1'000'000) {
        many.append(known);
        many.append(999);
    }
    const QStringList names(10'000, QStringLiteral("label"));

    const QDBusMessage group = call(QStringLiteral("GetGroupProperties"),
                                    {QVariant::fromValue(many), QVariant::fromValue(names)});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    const auto props = qdbus_cast<DBusMenuItemPropertiesList>(group.arguments().value(0));
    QList<int> answered;
    for (const DBusMenuItemProperties& p : props) {
        answered.append(p.id);
        EXPECT_LE(p.properties.size(), 1) << "only the label was asked for";
    }
    EXPECT_EQ(answered, known);

    // Unknown ids ahead of the known ones, more than are ever looked at, hide none of them.
    QList<int> unknownFirst;
    for (int id = 100'000; id < 102'000; ++id) unknownFirst.append(id);
    unknownFirst.append(known);
    const QDBusMessage late = call(QStringLiteral("GetGroupProperties"),
                                   {QVariant::fromValue(unknownFirst), QVariant::fromValue(names)});
    ASSERT_EQ(late.type(), QDBusMessage::ReplyMessage) << late.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<DBusMenuItemPropertiesList>(late.arguments().value(0)).size(),
              known.size());

    const QDBusMessage shown =
        call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(many)});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(shown.arguments().value(1)), QList<int>{999});

    DBusMenuEventList clicks(
        10'000, DBusMenuEvent{known[0], QStringLiteral("clicked"), QDBusVariant(QString()), 0u});
    clicks.append({999, QStringLiteral("clicked"), QDBusVariant(QString()), 0u});
    clicks.append({999, QStringLiteral("clicked"), QDBusVariant(QString()), 0u});
    const QDBusMessage events = call(QStringLiteral("EventGroup"), {QVariant::fromValue(clicks)});
    ASSERT_EQ(events.type(), QDBusMessage::ReplyMessage) << events.errorMessage().toStdString();
    spinFor(200);
    EXPECT_EQ(clicked_.size(), 1u) << "one click, however often it was named";

    EXPECT_TRUE(bus_.isConnected());
    EXPECT_EQ(layout(0, -1).children.size(), 5) << "the menu still answers";
}

// A panel may send a click from a layout it fetched before a line appeared above the entry:
// the id still names the entry it showed, wherever that entry stands now.
TEST_F(MenuOnTheBus, AnIdFetchedBeforeTheTreeChangedStillNamesItsEntry) {
    std::vector<TrayMenuEntry> keyed = sampleMenu();
    keyed[2].key = QStringLiteral("plan");  // a title that changes, an entry that stays
    menu_.setEntries(keyed);
    const DBusMenuLayoutItem before = layout(0, -1);
    const int statement = before.children[0].id;
    const int pro = before.children[2].children[2].id;
    const int line = before.children[4].id;

    std::vector<TrayMenuEntry> grown = keyed;
    TrayMenuEntry tax = item(QStringLiteral("setup tax: ~48K tokens"), false);
    tax.key = QStringLiteral("setup tax");
    grown.insert(grown.begin(), tax);
    grown.insert(grown.begin(), separator());
    grown[4].title = QStringLiteral("plan: pro");
    menu_.setEntries(grown);

    click(statement);
    click(pro);
    ASSERT_TRUE(spinUntil([&] { return clicked_.size() == 2; }));
    EXPECT_EQ(clicked_, (std::vector<TrayMenuPath>{{2}, {4, 2}}));
    click(line);  // an information line still, not what now stands in its old place
    spinFor(200);
    EXPECT_EQ(clicked_.size(), 2u);

    const DBusMenuLayoutItem after = layout(0, -1);
    EXPECT_EQ(after.children[2].id, statement);
    EXPECT_EQ(after.children[6].id, line);
    std::set<int> ids;
    for (const auto& child : after.children) EXPECT_TRUE(ids.insert(child.id).second);

    // The entry that went keeps its id unanswered; coming back, it has it again.
    menu_.setEntries(keyed);
    EXPECT_EQ(layout(0, -1).children[0].id, statement);
    const int taxId = after.children[1].id;
    click(taxId);
    spinFor(200);
    EXPECT_EQ(clicked_.size(), 2u);
    menu_.setEntries(grown);
    EXPECT_EQ(layout(0, -1).children[1].id, taxId);
}

// A panel that hears of a new layout while it opens the menu draws the one it fetched first:
// opening never changes the tree, and a change is announced when it happens.
TEST_F(MenuOnTheBus, OpeningNeverChangesTheTreeAndAChangeIsAnnouncedWhenItHappens) {
    host_.listen(bus_.baseService(), QStringLiteral("/MenuBar"),
                 QStringLiteral("com.canonical.dbusmenu"), {QStringLiteral("LayoutUpdated")});
    std::vector<TrayMenuEntry> next = sampleMenu();
    const uint first = menu_.revision();
    menu_.setEntries(next);  // the same tree
    EXPECT_FALSE(call(QStringLiteral("AboutToShow"), {0}).arguments().value(0).toBool());
    const QDBusMessage group =
        call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, 3, 999})});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    EXPECT_TRUE(qdbus_cast<QList<int>>(group.arguments().value(0)).isEmpty()) << "no update";
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().value(1)), QList<int>{999});
    spinFor(200);
    EXPECT_EQ(host_.heardCount(QStringLiteral("LayoutUpdated")), 0);
    EXPECT_EQ(menu_.revision(), first);

    next[2].submenu[0].checked = false;
    next[2].submenu[2].checked = true;
    menu_.setEntries(next);
    ASSERT_TRUE(spinUntil([&] { return host_.heardCount(QStringLiteral("LayoutUpdated")) == 1; }));
    EXPECT_GT(menu_.revision(), first);
    EXPECT_FALSE(call(QStringLiteral("AboutToShow"), {0}).arguments().value(0).toBool());
    EXPECT_EQ(layout(0, -1)
                  .children[2]
                  .children[2]
                  .properties.value(QStringLiteral("toggle-state"))
                  .toInt(),
              1);
    spinFor(200);
    EXPECT_EQ(host_.heardCount(QStringLiteral("LayoutUpdated")), 1);
}

}  // namespace
}  // namespace tolvin::tray
