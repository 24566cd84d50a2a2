// Merging the context actions of a selection: which merged actions a selection gets,
// which handlers die at once or through the event loop, and what triggering reaches.
#include "gui/shared/graphicsitems/entityaction.h"
#include "gui/shared/tests/support/guitest.h"

#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qsv;

namespace {

struct HandlerSpec
{
    QString id;
    bool disabled = false;
};

// A selection: one owner object per item, holding its handlers as children.
struct Selection
{
    std::vector<std::unique_ptr<QObject>> items;
    QList<QList<EntityActionHandler*>> lists;
    QList<QList<QPointer<EntityActionHandler>>> tracked;

    explicit Selection(const QList<QList<HandlerSpec>>& specs)
    {
        for (const auto& itemSpecs : specs) {
            items.push_back(std::make_unique<QObject>());
            QList<EntityActionHandler*> list;
            QList<QPointer<EntityActionHandler>> track;
            for (const HandlerSpec& spec : itemSpecs) {
                auto* handler = new EntityActionHandler(spec.id, QIcon(), spec.id + QStringLiteral(" text"),
                                                        spec.id + QStringLiteral(" tip"), QKeySequence(),
                                                        items.back().get());
                handler->setAlwaysDisable(spec.disabled);
                list.append(handler);
                track.append(handler);
            }
            lists.append(list);
            tracked.append(track);
        }
    }
    // "L.H" for every handler (list L, position H) still alive.
    QStringList alive() const
    {
        QStringList result;
        for (int l = 0; l < tracked.size(); ++l)
            for (int h = 0; h < tracked[l].size(); ++h)
                if (tracked[l][h])
                    result << QStringLiteral("%1.%2").arg(l).arg(h);
        return result;
    }
};

// Runs the deletions the event loop would: a deletion may schedule the next one (action,
// then dispatcher, then handlers), so a few rounds.
void runDeferredDeletes()
{
    for (int round = 0; round < 3; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct MergeCase
{
    const char* name;
    QList<QList<HandlerSpec>> items;
    QStringList identifiers;         // merged actions, in menu order
    QList<QStringList> gathered;     // per merged action, the handlers it holds
    QStringList aliveRightAfter;     // handlers left right after the merge
    QStringList aliveAfterEventLoop; // and once deferred deletions ran
};

class ParseHandlerList : public ::testing::TestWithParam<MergeCase>
{};

TEST_P(ParseHandlerList, MergesBySharedIdentifierAndEndsTheRest)
{
    const MergeCase& c = GetParam();
    Selection selection(c.items);
    const QList<EntityActionDispatcher*> merged = EntityActionDispatcher::parseHandlerList(selection.lists);

    QStringList identifiers;
    QList<QStringList> gathered;
    for (EntityActionDispatcher* dispatcher : merged) {
        identifiers << dispatcher->identifier();
        QStringList names;
        for (EntityActionHandler* handler : dispatcher->handlers())
            for (int l = 0; l < selection.lists.size(); ++l)
                if (int h = selection.lists[l].indexOf(handler); h >= 0)
                    names << QStringLiteral("%1.%2").arg(l).arg(h);
        gathered << names;
    }
    EXPECT_EQ(identifiers, c.identifiers);
    EXPECT_EQ(gathered, c.gathered);
    EXPECT_EQ(selection.alive(), c.aliveRightAfter);
    runDeferredDeletes();
    EXPECT_EQ(selection.alive(), c.aliveAfterEventLoop);

    // The caller owns the result; deleting it ends the handlers it gathered.
    qDeleteAll(merged);
    runDeferredDeletes();
    EXPECT_TRUE(selection.alive().isEmpty());
}

const QString W = QStringLiteral("Qsv::WireGraphics");

INSTANTIATE_TEST_SUITE_P(
    Selections, ParseHandlerList,
    ::testing::Values(
        MergeCase{"nothing_selected", {}, {}, {}, {}, {}},
        MergeCase{"one_item", {{{"B"}, {"A"}}}, {"A", "B"}, {{"0.1"}, {"0.0"}}, {"0.0", "0.1"}, {"0.0", "0.1"}},
        MergeCase{"two_items_share_one",
                  {{{"A"}, {"B"}}, {{"B"}, {"C"}}},
                  {"B"},
                  {{"0.1", "1.0"}},
                  {"0.0", "0.1", "1.0"}, // C at once, A through its dropped dispatcher
                  {"0.1", "1.0"}},
        MergeCase{"wire_then_access_point",
                  {{{W + "0"}, {W + "1"}, {W + "/470"}, {W + "5"}}, {{QStringLiteral("Qsv::WifiAP") + QChar(0)}}},
                  {},
                  {},
                  {"0.0", "0.1", "0.2", "0.3"},
                  {}},
        MergeCase{"access_point_then_wire",
                  {{{QStringLiteral("Qsv::WifiAP") + QChar(0)}}, {{W + "0"}, {W + "1"}, {W + "5"}}},
                  {},
                  {},
                  {"0.0"},
                  {}},
        MergeCase{"an_item_without_actions", {{{"A"}, {"B"}}, {}, {{"A"}}}, {}, {}, {}, {}},
        MergeCase{"duplicate_identifiers_in_one_item",
                  {{{"A"}, {"A"}}},
                  {"A"},
                  {{"0.0", "0.1"}},
                  {"0.0", "0.1"},
                  {"0.0", "0.1"}},
        MergeCase{"menu_follows_identifier_order",
                  {{{W + "0"}, {W + "1"}, {W + "2"}, {W + "/47"}, {W + "/37"}, {W + "5"}}},
                  {W + "/37", W + "/47", W + "0", W + "1", W + "2", W + "5"},
                  {{"0.4"}, {"0.3"}, {"0.0"}, {"0.1"}, {"0.2"}, {"0.5"}},
                  {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"},
                  {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EnableCase
{
    const char* name;
    bool firstDisabled;
    bool secondDisabled;
    bool enabled;
};

class MergedEnable : public ::testing::TestWithParam<EnableCase>
{};

TEST_P(MergedEnable, OneRunnableHandlerEnablesTheMergedAction)
{
    const EnableCase& c = GetParam();
    Selection selection({{{"B", c.firstDisabled}}, {{"B", c.secondDisabled}}});
    const auto merged = EntityActionDispatcher::parseHandlerList(selection.lists);
    ASSERT_EQ(merged.size(), 1);
    std::unique_ptr<QAction> action(merged.first()->action(true));
    EXPECT_EQ(action->isEnabled(), c.enabled);
    action.reset();
    runDeferredDeletes();
    EXPECT_TRUE(selection.alive().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Flags, MergedEnable,
                         ::testing::Values(EnableCase{"both_enabled", false, false, true},
                                           EnableCase{"first_disabled", true, false, true},
                                           EnableCase{"second_disabled", false, true, true},
                                           EnableCase{"both_disabled", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntityActionDispatcher, TriggeringReachesEveryGatheredHandlerInOrder)
{
    Selection selection({{{"A"}, {"A"}}, {{"A"}}});
    const auto merged = EntityActionDispatcher::parseHandlerList(selection.lists);
    ASSERT_EQ(merged.size(), 1);
    QStringList order;
    for (int l = 0; l < selection.lists.size(); ++l)
        for (int h = 0; h < selection.lists[l].size(); ++h)
            QObject::connect(selection.lists[l][h], &EntityActionHandler::actionTriggered,
                             [&order, l, h] { order << QStringLiteral("%1.%2").arg(l).arg(h); });
    QAction* action = merged.first()->action(false);
    EXPECT_EQ(action->text(), QStringLiteral("A text"));
    EXPECT_EQ(action->toolTip(), QStringLiteral("A tip"));
    ASSERT_TRUE(Qsv::Test::triggerAsUser(action));
    EXPECT_EQ(order, QStringList({"0.0", "0.1", "1.0"}));

    // A menu owns the action: its end ends the action, then the dispatcher and the handlers.
    QPointer<EntityActionDispatcher> dispatcher = merged.first();
    auto menu = std::make_unique<QObject>();
    action->setParent(menu.get());
    menu.reset();
    EXPECT_TRUE(dispatcher);
    EXPECT_EQ(selection.alive().size(), 3);
    runDeferredDeletes();
    EXPECT_FALSE(dispatcher);
    EXPECT_TRUE(selection.alive().isEmpty());
}

TEST(EntityActionDispatcher, AHandlerThatDiesLeavesTheMergedActionAtOnce)
{
    Selection selection({{{"A"}}, {{"A", true}}});
    const auto merged = EntityActionDispatcher::parseHandlerList(selection.lists);
    ASSERT_EQ(merged.size(), 1);
    std::unique_ptr<EntityActionDispatcher> dispatcher(merged.first());

    selection.items[0].reset(); // the lead handler's item goes
    ASSERT_EQ(dispatcher->handlers().size(), 1);
    std::unique_ptr<QAction> action(dispatcher->action(true));
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->isEnabled()); // built from the next handler, which is always-disabled
    action.reset();

    // With a runnable survivor the merged action is clickable and reaches it alone.
    {
        Selection runnable({{{"A"}}, {{"A"}}});
        const auto parsed = EntityActionDispatcher::parseHandlerList(runnable.lists);
        ASSERT_EQ(parsed.size(), 1);
        std::unique_ptr<EntityActionDispatcher> survivor(parsed.first());
        runnable.items[0].reset();
        std::unique_ptr<QAction> clickable(survivor->action(true));
        ASSERT_TRUE(clickable);
        QSignalSpy triggered(runnable.lists[1][0], &EntityActionHandler::actionTriggered);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(clickable.get()));
        EXPECT_EQ(triggered.count(), 1);
    }

    selection.items[1].reset();
    EXPECT_TRUE(dispatcher->handlers().isEmpty());
    EXPECT_EQ(dispatcher->action(true), nullptr);
    EXPECT_EQ(dispatcher->identifier(), QStringLiteral("A"));
    EXPECT_FALSE(dispatcher->registerHandler(new EntityActionHandler("B", {}, {}, {}, {}, dispatcher.get())));
}

} // namespace
