// The sub-page container, offscreen, over a small sub-page that edits one text: the
// placeholder, "+" and its limit, closing and moving tabs with the titles and the list a
// pass hands on, the read-only rule, a pass with rejecting tabs, and emptyLayout.
#include "gui/shared/widgets/entryproperties/subpagecontainer.h"
#include "gui/shared/tests/support/guitest.h"
#include "testsupport/qtprinters.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace Qsv {

// One text per tab; "bad" is refused.
class NoteSubPage : public SubPage
{
    Q_OBJECT

public:
    using value_type = QString;

    // Q_INVOKABLE registers the constructor with the meta-object, so it can be called through
    // QMetaObject::newInstance as well. Such a call matches arguments by type and order, so the
    // parameter list must not be rearranged lightly.
    Q_INVOKABLE NoteSubPage(const QString& value, QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties,
                            FieldFlags flags, bool isDefined, bool creating, QWidget* parent)
        : SubPage(entry, std::move(properties), flags, isDefined, creating, parent)
        , _value(value)
    {
        // The first lambda feeds the line edit and the second receives its text in a pass. An
        // untouched text is judged too: a tab stored as "bad" is refused without any edit.
        addTextField(
            QStringLiteral("Text"), [this] { return _value; },
            [this](const QString& text) {
                // The text is kept before it is judged, so value() returns "bad" as well, and a
                // refused tab still has a value to hand on.
                _value = text;
                // An accepted text counts as Changed even when it equals the old one; this page
                // has no Unchanged answer.
                return text == QLatin1String("bad") ? QsmClient::Invalid : QsmClient::Changed;
            },
            EditableWhenDefined);
    }

    // The title depends on the index alone and holds no trace of the tab's content. A tab moved
    // from 2 to 0 therefore turns from "Note 2" into "Note 0".
    QString title(int index) const override { return QStringLiteral("Note %1").arg(index); }
    // The placeholder's texts are static, because they are needed when there is no sub-page object
    // to ask.
    static QString emptyTitle() { return QStringLiteral("Empty note"); }
    static QString emptyMessage() { return QStringLiteral("There are no notes"); }
    // The index at creation goes into the text, so an added tab can still be recognised after
    // moves: "new 3" stays "new 3" whatever its title becomes.
    static QString defaultValue(int index) { return QStringLiteral("new %1").arg(index); }
    QString value() const { return _value; }

private:
    QString _value;
};

// A page that holds notes bound to a list standing in for the entry.
class NotesPage : public Page
{
    Q_OBJECT

public:
    // The two flag sets go separate ways: pageFlags to the page, flags to the container. Tests
    // give them different values to see which one a tab or the "+" obeys. The page has no entry
    // and no properties, and it is not in creation.
    NotesPage(FieldFlags pageFlags, FieldFlags flags, bool isDefined, int maxCount, QStringList stored)
        : Page(nullptr, nullptr, pageFlags, isDefined, false, nullptr)
        , stored(std::move(stored))
    {
        // In this constructor the plain name stored means the parameter, which has already been
        // moved from. The getter therefore goes through this-> to read the member.
        container = addSubPagesContainer<NoteSubPage>([this] { return QList<QString>(this->stored); },
                                                      [this](const QList<QString>& values) {
                                                          // Each call overwrites the list, so handed shows the
                                                          // latest pass only.
                                                          handed = values;
                                                          ++calls;
                                                          return QsmClient::Changed;
                                                      },
                                                      flags, maxCount);
    }

    QStringList stored;
    QList<QString> handed;
    // Tells one call per pass from several, and a skipped call from one that handed on an empty
    // list.
    int calls = 0;
    SubPageContainer* container = nullptr;
};

class SubPageContainerTest : public ::testing::Test
{
protected:
    // Runs one validation pass. The result starts at Changed and the connected slots can worsen
    // it; they run inside the emit, so the result is final when it returns.
    static QsmClient::ValidationResult pass(Page& page)
    {
        page.validationResult = QsmClient::Changed;
        Q_EMIT page.validated();
        return page.validationResult;
    }
    // Reads every tab in the widget, the placeholder included, so an empty container gives one
    // title and not an empty list.
    static QStringList titles(const QTabWidget& tabs)
    {
        QStringList result;
        for (int i = 0; i < tabs.count(); ++i)
            result << tabs.tabText(i);
        return result;
    }
    // Finds the button on the right side of the tab, so a style that puts close buttons on the
    // left fails the assertion. A failed ASSERT leaves only this helper; the calling test goes on.
    static void clickClose(SubPageContainer* container, int index)
    {
        auto* close = qobject_cast<QAbstractButton*>(container->tabBar()->tabButton(index, QTabBar::RightSide));
        ASSERT_NE(close, nullptr) << "tab " << index << " has no close button";
        QTest::mouseClick(close, Qt::LeftButton);
    }
    // Asks isHidden() and not isVisible(), because the page is not shown in these tests and
    // isVisible() would be false for any button on it.
    static void clickAdd(SubPageContainer* container)
    {
        ASSERT_NE(container->addButton(), nullptr);
        ASSERT_FALSE(container->addButton()->isHidden()) << "\"+\" is hidden";
        QTest::mouseClick(container->addButton(), Qt::LeftButton);
    }
    // Gives null for the placeholder, which is a QLabel, so callers must ask for the index of a
    // real tab.
    static NoteSubPage* note(SubPageContainer* container, int index)
    {
        return qobject_cast<NoteSubPage*>(container->widget(index));
    }
    static bool emptyShown(SubPageContainer* container) { return container->_emptyTabShown; }
};

TEST_F(SubPageContainerTest, PlaceholderGivesWayToTheFirstTabAndComesBackWhenTheLastCloses)
{
    NotesPage page({}, {}, false, 0, {});
    SubPageContainer* c = page.container;
    ASSERT_TRUE(emptyShown(c));
    // count() includes the placeholder, while subPageCount() below leaves it out: 1 against 0 for
    // the same container.
    ASSERT_EQ(c->count(), 1);
    EXPECT_EQ(c->tabText(0), QStringLiteral("Empty note"));
    auto* label = qobject_cast<QLabel*>(c->widget(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("There are no notes"));
    EXPECT_EQ(label->minimumHeight(), 200);
    EXPECT_EQ(label->contentsMargins(), QMargins(10, 10, 10, 10));
    EXPECT_FALSE(c->tabsClosable());
    EXPECT_EQ(c->subPageCount(), 0);
    // An empty list is what an entry without items gets back.
    EXPECT_EQ(pass(page), QsmClient::Changed);
    // The placeholder adds no value: the setter is called once, with an empty list.
    EXPECT_TRUE(page.handed.isEmpty());
    EXPECT_EQ(page.calls, 1);

    // QIcon has no equality operator. Equal cache keys mean that both icons share the same data.
    EXPECT_EQ(c->addButton()->icon().cacheKey(), Resources::getIcon(ICON_PLUS).cacheKey());
    EXPECT_EQ(c->addButton()->property("class").toString(), QStringLiteral("btn"));
    EXPECT_EQ(c->cornerWidget(Qt::TopRightCorner), c->addButton());
    clickAdd(c);
    ASSERT_FALSE(emptyShown(c));
    EXPECT_EQ(titles(*c), QStringList{QStringLiteral("Note 0")});
    EXPECT_TRUE(c->tabsClosable());
    // The new tab gets index 0, since the placeholder it replaces does not count as a position.
    EXPECT_EQ(note(c, 0)->value(), QStringLiteral("new 0"));

    clickClose(c, 0);
    EXPECT_TRUE(emptyShown(c));
    EXPECT_EQ(titles(*c), QStringList{QStringLiteral("Empty note")});
    EXPECT_FALSE(c->tabsClosable());
    // The change from placeholder to tab must work again after a close, and numbering starts from
    // 0 once more.
    clickAdd(c);
    EXPECT_EQ(titles(*c), QStringList{QStringLiteral("Note 0")});
}

TEST_F(SubPageContainerTest, AddingClosingAndMovingNumberTabsAndTheHandedListByPosition)
{
    NotesPage page({}, {}, false, 0, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    SubPageContainer* c = page.container;
    EXPECT_TRUE(c->isMovable());
    EXPECT_TRUE(c->tabsClosable());
    EXPECT_EQ(titles(*c), (QStringList{"Note 0", "Note 1", "Note 2"}));

    clickAdd(c);
    // The added tab goes to the end and becomes the current one.
    EXPECT_EQ(c->currentIndex(), 3);
    EXPECT_EQ(titles(*c), (QStringList{"Note 0", "Note 1", "Note 2", "Note 3"}));
    EXPECT_EQ(note(c, 3)->value(), QStringLiteral("new 3"));

    // The third tab dragged to the front.
    c->tabBar()->moveTab(2, 0);
    // The titles look untouched because they are renumbered by position after the move. The handed
    // list below is what proves that the pages moved.
    EXPECT_EQ(titles(*c), (QStringList{"Note 0", "Note 1", "Note 2", "Note 3"}));
    EXPECT_EQ(pass(page), QsmClient::Changed);
    // Moving position 2 to the front pushes "a" and "b" one place right, giving c, a, b, and the
    // added tab stays last.
    EXPECT_EQ(page.handed, (QList<QString>{"c", "a", "b", "new 3"}));

    // Position 1 now holds "a", not "b", so the next list is c, b, new 3. The last tab is then
    // titled "Note 2" but keeps its text "new 3".
    clickClose(c, 1);
    EXPECT_EQ(titles(*c), (QStringList{"Note 0", "Note 1", "Note 2"}));
    pass(page);
    EXPECT_EQ(page.handed, (QList<QString>{"c", "b", "new 3"}));
}

struct ContainerLimitCase
{
    const char* name;
    int initial;
    // Zero stands for no limit, as the case with five tabs and a limit of 0 shows.
    int maxCount;
    bool plusAtStart;
    bool plusAfterAdd; // after one "+" when it shows
};

class ContainerLimit
    : public SubPageContainerTest
    , public ::testing::WithParamInterface<ContainerLimitCase>
{};

// Walks each case through start, one "+" and one close. With 3 tabs of 4, the "+" shows, the added
// tab makes 4 of 4 and hides it, and closing one leaves 3 and shows it again.
TEST_P(ContainerLimit, PlusShowsWhileRealTabsAreFewerThanTheLimit)
{
    const ContainerLimitCase& lc = GetParam();
    QStringList stored;
    for (int i = 0; i < lc.initial; ++i)
        stored << QString::number(i);
    NotesPage page({}, {}, false, lc.maxCount, stored);
    SubPageContainer* c = page.container;
    EXPECT_EQ(!c->addButton()->isHidden(), lc.plusAtStart);
    // With the "+" hidden there is nothing to click, and clickAdd() would fail on it.
    if (!lc.plusAtStart)
        return;
    clickAdd(c);
    EXPECT_EQ(c->subPageCount(), lc.initial + 1);
    EXPECT_EQ(!c->addButton()->isHidden(), lc.plusAfterAdd);
    // Closing one real tab brings "+" back.
    clickClose(c, 0);
    EXPECT_FALSE(c->addButton()->isHidden());
}

INSTANTIATE_TEST_SUITE_P(SubPageContainer, ContainerLimit,
                         ::testing::Values(ContainerLimitCase{"noLimit", 5, 0, true, true},
                                           ContainerLimitCase{"threeOfFour", 3, 4, true, false},
                                           ContainerLimitCase{"twoOfFour", 2, 4, true, true},
                                           ContainerLimitCase{"fullAtStart", 4, 4, false, false},
                                           ContainerLimitCase{"aboveLimitAtStart", 3, 2, false, false},
                                           // The placeholder is no tab.
                                           ContainerLimitCase{"placeholderLimitOne", 0, 1, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts above the limit, with 3 tabs for 2 places. One close leaves 2, which is still full; only
// the second close makes room. Both clicks use index 0, because the remaining tabs move down.
TEST_F(SubPageContainerTest, LimitHoldsAfterClosingFromAboveIt)
{
    NotesPage page({}, {}, false, 2, {"a", "b", "c"});
    SubPageContainer* c = page.container;
    clickClose(c, 0);
    EXPECT_TRUE(c->addButton()->isHidden()) << "two tabs of two";
    clickClose(c, 0);
    EXPECT_FALSE(c->addButton()->isHidden());
}

struct ContainerReadOnlyCase
{
    const char* name;
    Qsv::FieldFlags flags;
    bool isDefined;
};

class ContainerReadOnly
    : public SubPageContainerTest
    , public ::testing::WithParamInterface<ContainerReadOnlyCase>
{};

TEST_P(ContainerReadOnly, HasNoPlusAndFixedTabsBuiltWithTheSubPageFlags)
{
    const ContainerReadOnlyCase& rc = GetParam();
    // The page's flags include EditableWhenDefined while the container's do not. The defined case
    // is read-only all the same, so the container judges by its own flags.
    NotesPage page(Qsv::OptionalChoice | Qsv::EditableWhenDefined, rc.flags, rc.isDefined, 0, {"a", "b"});
    SubPageContainer* c = page.container;
    EXPECT_FALSE(c->isEditable());
    EXPECT_EQ(c->addButton(), nullptr);
    // Without a button the corner stays empty; a read-only container does not merely hide the "+".
    EXPECT_EQ(c->cornerWidget(Qt::TopRightCorner), nullptr);
    EXPECT_FALSE(c->tabsClosable());
    EXPECT_FALSE(c->isMovable());
    // The sub-pages carry the page's flags even though the container around them is read-only.
    EXPECT_EQ(note(c, 0)->pageFlags(), Qsv::OptionalChoice | Qsv::EditableWhenDefined);
    EXPECT_EQ(note(c, 1)->pageFlags(), Qsv::OptionalChoice | Qsv::EditableWhenDefined);
}

INSTANTIATE_TEST_SUITE_P(SubPageContainer, ContainerReadOnly,
                         ::testing::Values(ContainerReadOnlyCase{"readOnlyBit", Qsv::ReadOnly, false},
                                           ContainerReadOnlyCase{"definedWithoutEditableWhenDefined", {}, true},
                                           ContainerReadOnlyCase{"creationOnlyOutsideTheWizard", Qsv::CreationOnly,
                                                                 false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubPageContainerTest, InitialTabsTakeTheSubPageFlagsAndAddedTabsTheContainerFlags)
{
    NotesPage page(Qsv::OptionalChoice, Qsv::FreeChoice, false, 0, {"a"});
    SubPageContainer* c = page.container;
    clickAdd(c);
    // The stored tab has the page's flags and the added one below has the container's. The
    // explicit FieldFlags gives both sides of the comparison the same type.
    EXPECT_EQ(note(c, 0)->pageFlags(), Qsv::FieldFlags(Qsv::OptionalChoice));
    EXPECT_EQ(note(c, 1)->pageFlags(), Qsv::FieldFlags(Qsv::FreeChoice));
}

TEST_F(SubPageContainerTest, RejectingTabsLeaveTheLaterCurrentAndTheValidatorStillGetsEveryValue)
{
    NotesPage page({}, {}, false, 0, {"bad", "fine", "bad", "fine too"});
    SubPageContainer* c = page.container;
    // Starts on a tab that is accepted, so the index can change only because of the pass.
    c->setCurrentIndex(3);
    EXPECT_EQ(pass(page), QsmClient::Invalid);
    // Tabs 0 and 2 both refuse, and the later one ends up current.
    EXPECT_EQ(c->currentIndex(), 2);
    // A refusal does not stop the setter: it is called once, with the refused texts in their
    // places.
    EXPECT_EQ(page.calls, 1);
    EXPECT_EQ(page.handed, (QList<QString>{"bad", "fine", "bad", "fine too"}));

    // Mended in the rejecting tabs, the next pass goes through.
    note(c, 0)->findChild<QLineEdit*>()->setText(QStringLiteral("good"));
    // Each sub-page has a single text field, so the first line edit found is the right one.
    note(c, 2)->findChild<QLineEdit*>()->setText(QStringLiteral("good"));
    EXPECT_EQ(pass(page), QsmClient::Changed);
    EXPECT_EQ(page.handed, (QList<QString>{"good", "fine", "good", "fine too"}));
}

TEST_F(SubPageContainerTest, EmptyLayoutEmptiesNestedLayoutsAndDeletesTheirWidgetsLater)
{
    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    // QPointer turns null when its widget is destroyed, which lets the test tell a deletion that
    // is pending from one that is done.
    QPointer<QWidget> top = new QPushButton(QStringLiteral("top"), &host);
    outer->addWidget(top);
    auto* nested = new QHBoxLayout;
    QPointer<QWidget> inner = new QLabel(QStringLiteral("inner"), &host);
    nested->addWidget(inner);
    auto* deeper = new QHBoxLayout;
    QPointer<QWidget> deepest = new QLabel(QStringLiteral("deepest"), &host);
    deeper->addWidget(deepest);
    // A stretch is a layout item without a widget, so the emptying has to cope with items that
    // have nothing to delete.
    deeper->addStretch();
    nested->addLayout(deeper);
    outer->addLayout(nested);
    outer->addStretch();

    // The nested layouts must not be used after this call; only the outer one is asked for again.
    emptyLayout(outer);
    EXPECT_EQ(outer->count(), 0);
    EXPECT_FALSE(top.isNull()) << "widgets go later, not at once";
    // No event loop runs here, so the deferred deletions are delivered by hand. Without this line
    // the three pointers would stay set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(top.isNull());
    EXPECT_TRUE(inner.isNull());
    EXPECT_TRUE(deepest.isNull());
    // The emptied layout takes new rows.
    outer->addWidget(new QLabel(QStringLiteral("again"), &host));
    EXPECT_EQ(outer->count(), 1);
}

} // namespace Qsv

#include "subpagecontainer_test.moc"
