// The property page base and its field builders, offscreen: the read-only rule, what
// each builder shows and hands back in a pass, how results fold, and the stored values
// that an untouched field keeps.
#include "gui/shared/widgets/entryproperties/page.h"
#include "gui/shared/tests/support/guitest.h"
#include "testsupport/qtprinters.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

using Qsv::FieldFlags;
using Qsv::Page;

// A page whose protected read-only rule the tests call.
class ProbePage : public Page
{
public:
    using Page::_isReadOnly;
    using Page::Page;
};

// Runs one pass as the dialog does; returns the page's outcome.
QsmClient::ValidationResult pass(Page& page)
{
    page.validationResult = QsmClient::Changed;
    Q_EMIT page.validated();
    return page.validationResult;
}

struct ReadOnlyCase
{
    const char* name;
    FieldFlags flags;
    bool isDefined;
    bool creating;
    bool readOnly;
};

class ReadOnlyRule : public ::testing::TestWithParam<ReadOnlyCase>
{};

TEST_P(ReadOnlyRule, FollowsFlagsDefinedAndCreating)
{
    const ReadOnlyCase& c = GetParam();
    ProbePage page(nullptr, nullptr, {}, c.isDefined, c.creating, nullptr);
    EXPECT_EQ(page._isReadOnly(c.flags), c.readOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Page, ReadOnlyRule,
    ::testing::Values(ReadOnlyCase{"none", {}, false, false, false}, ReadOnlyCase{"noneDefined", {}, true, false, true},
                      ReadOnlyCase{"editableWhenDefined", Qsv::EditableWhenDefined, true, false, false},
                      ReadOnlyCase{"readOnly", Qsv::ReadOnly, false, false, true},
                      ReadOnlyCase{"readOnlyBeatsEditableWhenDefined", Qsv::ReadOnly | Qsv::EditableWhenDefined, true,
                                   false, true},
                      ReadOnlyCase{"creationOnlyBeatsEditableWhenDefined", Qsv::EditableWhenDefined | Qsv::CreationOnly,
                                   true, false, true},
                      ReadOnlyCase{"creationOnlyInWizard", Qsv::CreationOnly, false, true, false},
                      ReadOnlyCase{"creationOnlyInDialog", Qsv::CreationOnly, false, false, true},
                      ReadOnlyCase{"creationOnlyDefinedInWizard", Qsv::CreationOnly, true, true, true},
                      ReadOnlyCase{"creationOnlyEditableDefinedInWizard", Qsv::CreationOnly | Qsv::EditableWhenDefined,
                                   true, true, false},
                      ReadOnlyCase{"readOnlyInWizard", Qsv::ReadOnly | Qsv::CreationOnly, false, true, true},
                      ReadOnlyCase{"choiceBitsTestNothing", Qsv::OptionalChoice | Qsv::FreeChoice, false, false, false},
                      ReadOnlyCase{"choiceBitsDefined", Qsv::OptionalChoice | Qsv::FreeChoice, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageTest, PageWideFlagsMergeIntoTheCallersVariable)
{
    Page page(nullptr, nullptr, Qsv::ReadOnly, false, false, nullptr);
    EXPECT_EQ(page.validationResult, QsmClient::Unchanged);
    FieldFlags flags = Qsv::OptionalChoice;
    auto [caption, edit, row] = page.addLabeledField<QLineEdit>(QStringLiteral("Name"), flags);
    EXPECT_EQ(flags, Qsv::OptionalChoice | Qsv::ReadOnly);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(edit->isEnabled());
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->buddy(), edit);
    EXPECT_EQ(row, nullptr);
    // The merged variable makes a later field read-only too.
    auto* box = std::get<1>(page.addLabeledField<QComboBox>(QString(), flags));
    EXPECT_FALSE(box->isEnabled());

    // An empty caption: no label, in the form or in a given row.
    Page editable(nullptr, nullptr, {}, false, false, nullptr);
    FieldFlags none;
    auto [noCaption, field, noRow] = editable.addLabeledField<QTextEdit>(QString(), none);
    EXPECT_EQ(noCaption, nullptr);
    EXPECT_EQ(noRow, nullptr);
    EXPECT_FALSE(field->isReadOnly());
    QVBoxLayout outer;
    auto [noCaption2, spin, given] = editable.addLabeledField<QSpinBox>(QString(), none, &outer);
    EXPECT_EQ(noCaption2, nullptr);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->count(), 1);
    EXPECT_EQ(outer.count(), 1);
    // A pass over a page without fields reports stored.
    EXPECT_EQ(pass(editable), QsmClient::Changed);
}

// What the setter of a field received, and what it answers.
struct Recorder
{
    QVariantList received;
    QsmClient::ValidationResult answer = QsmClient::Changed;
    template<class T>
    QsmClient::ValidationResult take(const T& value)
    {
        received << QVariant::fromValue(value);
        return answer;
    }
};

// One builder under test, over a page and a recorder.
struct Built
{
    QWidget* widget; // the field's widget (a radio row: its first button)
    QLabel* caption; // null for radio buttons
    QVariant shown;  // what the widget shows after building
    std::function<void()> edit;
    QVariant edited; // what a pass hands over after edit()
    bool colours;    // a rejection colours the caption
    bool disabledWhenReadOnly;
};

struct BuilderCase
{
    const char* name;
    QVariant stored;
    std::function<Built(Page&, Recorder&, FieldFlags)> build;
};

const qint64 in2040 = QDateTime(QDate(2040, 1, 1), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();

const std::vector<BuilderCase>& builderCases()
{
    static const std::vector<BuilderCase> cases = {
        {"text", QStringLiteral("alpha"),
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, edit, row] = page.addTextField(
                 QStringLiteral("Text"), [] { return QStringLiteral("alpha"); },
                 [&r](const QString& v) { return r.take(v); }, flags);
             return Built{edit,
                          caption,
                          edit->text(),
                          [edit = edit] { edit->setText(QStringLiteral("beta")); },
                          QStringLiteral("beta"),
                          true,
                          false};
         }},
        {"textArea", QStringLiteral("<b>bold</b> a &lt; b"),
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, edit, row] = page.addTextAreaField(
                 QStringLiteral("Area"), [] { return QStringLiteral("<b>bold</b> a &lt; b"); },
                 [&r](const QString& v) { return r.take(v); }, flags);
             return Built{edit,
                          caption,
                          edit->toPlainText(),
                          [edit = edit] { edit->setPlainText(QStringLiteral("two\nlines")); },
                          QStringLiteral("two\nlines"),
                          true,
                          false};
         }},
        {"boolean", false,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, box, row] = page.addBooleanField(
                 QStringLiteral("Flag"), [] { return false; }, [&r](bool v) { return r.take(v); }, flags);
             return Built{box, caption, box->isChecked(), [box = box] { box->setChecked(true); }, true, true, true};
         }},
        {"combo", QStringLiteral("b"),
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, box, row] = page.addComboBox(
                 QStringLiteral("Choice"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                 [] { return QStringLiteral("b"); }, [&r](const QString& v) { return r.take(v); }, flags);
             return Built{box,
                          caption,
                          box->currentText(),
                          [box = box] { QTest::keyClick(box, Qt::Key_Down); },
                          QStringLiteral("c"),
                          true,
                          true};
         }},
        {"spin", 7,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, spin, row] = page.addSpinBoxField(
                 QStringLiteral("Count"), [] { return 7; }, [&r](int v) { return r.take(v); }, flags);
             return Built{spin, caption, spin->value(), [spin = spin] { spin->setValue(9); }, 9, true, false};
         }},
        {"slider", 30,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, slider, spin, row] = page.addSliderField(
                 QStringLiteral("Level"), 0, 100, 10, [] { return 30; }, [&r](int v) { return r.take(v); }, flags,
                 QStringLiteral(" %"));
             return Built{slider, caption, spin->value(), [spin = spin] { spin->setValue(40); }, 40, true, true};
         }},
        {"double", 2.5,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, spin, row] = page.addDoubleSpinBoxField(
                 QStringLiteral("Ratio"), 0.0, 10.0, 0.5, [] { return 2.5; }, [&r](double v) { return r.take(v); },
                 flags);
             return Built{spin, caption, spin->value(), [spin = spin] { spin->setValue(3.5); }, 3.5, true, false};
         }},
        {"time", 3600,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, edit, row] = page.addTimeField(
                 QStringLiteral("At"), [] { return 3600; }, [&r](int v) { return r.take(v); }, flags);
             return Built{edit,
                          caption,
                          edit->time().msecsSinceStartOfDay() / 1000,
                          [edit = edit] { edit->setTime(QTime(2, 0)); },
                          7200,
                          false,
                          false};
         }},
        {"dateTime", in2040,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [caption, edit, row] = page.addDateTimeField(
                 QStringLiteral("When"), [] { return in2040; }, [&r](qint64 v) { return r.take(v); }, flags);
             return Built{edit,
                          caption,
                          edit->dateTime().toSecsSinceEpoch(),
                          [edit = edit] { edit->setDateTime(edit->dateTime().addSecs(3600)); },
                          in2040 + 3600,
                          false,
                          false};
         }},
        {"radio", 1,
         [](Page& page, Recorder& r, FieldFlags flags) {
             auto [group, row] = page.addRadioButtons(
                 {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}, [] { return 1; },
                 [&r](int v) { return r.take(v); }, flags);
             return Built{group->button(0),
                          nullptr,
                          group->checkedId(),
                          [group = group] { group->button(2)->click(); },
                          2,
                          false,
                          true};
         }},
    };
    return cases;
}

class Builders : public ::testing::TestWithParam<BuilderCase>
{};

// Shows the getter's value, hands it back untouched, then the edited value; a rejection
// sets Invalid and colours the caption of the builders that colour, for good.
TEST_P(Builders, ShowHandBackAndFoldResults)
{
    const BuilderCase& c = GetParam();
    Page page(nullptr, nullptr, {}, false, false, nullptr);
    Recorder recorder;
    Built built = c.build(page, recorder, {});
    EXPECT_EQ(built.shown, c.stored);

    EXPECT_EQ(pass(page), QsmClient::Changed);
    ASSERT_EQ(recorder.received.size(), 1);
    EXPECT_EQ(recorder.received.at(0), c.stored);

    built.edit();
    recorder.answer = QsmClient::Invalid;
    EXPECT_EQ(pass(page), QsmClient::Invalid);
    ASSERT_EQ(recorder.received.size(), 2);
    EXPECT_EQ(recorder.received.at(1), built.edited);
    if (built.caption) {
        EXPECT_EQ(built.caption->styleSheet(), built.colours ? QStringLiteral("color: darkred;") : QString());
    }

    // An accepted pass keeps the mark; from the initial Unchanged a store gives Changed
    // and an unchanged answer leaves it.
    recorder.answer = QsmClient::Changed;
    EXPECT_EQ(pass(page), QsmClient::Changed);
    if (built.caption) {
        EXPECT_EQ(built.caption->styleSheet(), built.colours ? QStringLiteral("color: darkred;") : QString());
    }
    page.validationResult = QsmClient::Unchanged;
    recorder.answer = QsmClient::Unchanged;
    Q_EMIT page.validated();
    EXPECT_EQ(page.validationResult, QsmClient::Unchanged);
    recorder.answer = QsmClient::Changed;
    Q_EMIT page.validated();
    EXPECT_EQ(page.validationResult, QsmClient::Changed);
}

// Read-only: check and combo boxes, radio buttons and sliders are disabled; the others
// refuse input but stay enabled; the pass still runs.
TEST_P(Builders, ReadOnlyFieldsStillPass)
{
    const BuilderCase& c = GetParam();
    Page page(nullptr, nullptr, Qsv::ReadOnly, false, false, nullptr);
    Recorder recorder;
    Built built = c.build(page, recorder, {});
    EXPECT_EQ(built.widget->isEnabled(), !built.disabledWhenReadOnly);
    if (auto* line = qobject_cast<QLineEdit*>(built.widget)) {
        EXPECT_TRUE(line->isReadOnly());
    }
    if (auto* text = qobject_cast<QTextEdit*>(built.widget)) {
        EXPECT_TRUE(text->isReadOnly());
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(built.widget)) {
        EXPECT_TRUE(spin->isReadOnly());
    }
    pass(page);
    ASSERT_EQ(recorder.received.size(), 1);
    EXPECT_EQ(recorder.received.at(0), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Page, Builders, ::testing::ValuesIn(builderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ComboCase
{
    const char* name;
    QStringList values;
    QString stored;
    FieldFlags flags;
    int currentIndex;  // after building
    QString untouched; // handed over by a pass before any pick
    int pick;          // the item the user then activates (-1: none)
    QString afterPick;
    bool creating = false; // in the creation wizard
};

class ComboBoxes : public ::testing::TestWithParam<ComboCase>
{};

TEST_P(ComboBoxes, SelectAndHandOver)
{
    const ComboCase& c = GetParam();
    Page page(nullptr, nullptr, {}, false, c.creating, nullptr);
    Recorder recorder;
    auto [caption, box, row] = page.addComboBox(
        QStringLiteral("Choice"), c.values, [&c] { return c.stored; },
        [&](const QString& v) { return recorder.take(v); }, c.flags);
    EXPECT_EQ(box->currentIndex(), c.currentIndex);
    EXPECT_EQ(box->property("class").toString(), QStringLiteral("input"));
    // What the box paints is what an untouched pass hands over.
    EXPECT_TRUE(Qsv::Test::paintsText(box, c.untouched)) << "the box does not show \"" << c.untouched.toStdString() << '"';
    if (!c.untouched.isEmpty()) {
        EXPECT_FALSE(Qsv::Test::paintsText(box, QString())) << "a blank box";
    }
    pass(page);
    if (c.pick >= 0) {
        box->setCurrentIndex(c.pick);
        Q_EMIT box->activated(c.pick);
        pass(page);
    }
    QVariantList expected{c.untouched};
    if (c.pick >= 0)
        expected << c.afterPick;
    EXPECT_EQ(recorder.received, expected);
}

const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};

INSTANTIATE_TEST_SUITE_P(
    Page, ComboBoxes,
    ::testing::Values(
        ComboCase{"listed", abc, QStringLiteral("b"), {}, 1, QStringLiteral("b"), 2, QStringLiteral("c")},
        // A stored value the list lacks is kept in an item of its own, after the list.
        ComboCase{"otherCase", abc, QStringLiteral("B"), {}, 3, QStringLiteral("B"), 0, QStringLiteral("a")},
        // Nothing stored and no empty item: nothing is shown and "" handed over; in the
        // creation wizard item 0 is shown, and handed over.
        ComboCase{"empty", abc, QString(), {}, -1, QString(), 2, QStringLiteral("c")},
        ComboCase{"emptyCreating", abc, QString(), {}, 0, QStringLiteral("a"), 2, QStringLiteral("c"), true},
        ComboCase{"optionalBlank", abc, QString(), Qsv::OptionalChoice, 0, QString(), 2, QStringLiteral("b")},
        ComboCase{"emptyEntry",
                  {QStringLiteral("a"), QString(), QStringLiteral("c")},
                  QStringLiteral("a"),
                  {},
                  0,
                  QStringLiteral("a"),
                  1,
                  QString()},
        ComboCase{"emptyEntryStored",
                  {QStringLiteral("a"), QString(), QStringLiteral("c")},
                  QString(),
                  {},
                  1,
                  QString(),
                  2,
                  QStringLiteral("c")},
        ComboCase{"unlisted", abc, QStringLiteral("x"), {}, 3, QStringLiteral("x"), 1, QStringLiteral("b")},
        ComboCase{"unlistedOptional", abc, QStringLiteral("x"), Qsv::OptionalChoice, 4, QStringLiteral("x"), 0,
                  QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// FreeChoice: an editable box whose item 0 first shows the last value, is cleared when
// chosen, and then hands over what the user typed.
TEST(PageTest, FreeChoiceComboOffersATypedValue)
{
    Page page(nullptr, nullptr, {}, false, false, nullptr);
    Recorder recorder;
    auto [caption, box, row] = page.addComboBox(
        QStringLiteral("Model"), abc, [] { return QStringLiteral("b"); },
        [&](const QString& v) { return recorder.take(v); }, Qsv::FreeChoice);
    EXPECT_TRUE(box->isEditable());
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(0), QStringLiteral("c"));
    EXPECT_EQ(box->currentIndex(), 2);
    pass(page);
    box->setCurrentIndex(0);
    Q_EMIT box->activated(0);
    EXPECT_EQ(box->itemText(0), QString());
    QTest::keyClicks(box->lineEdit(), QStringLiteral("zz"));
    pass(page);
    EXPECT_EQ(recorder.received, QVariantList({QStringLiteral("b"), QStringLiteral("zz")}));
}

TEST(PageTest, NumberAndTimeFieldsKeepTheStoredValue)
{
    Page page(nullptr, nullptr, {}, false, false, nullptr);
    Recorder recorder;
    // A spin box's default range (0 to 99) is widened to the stored value.
    auto* spin = std::get<1>(page.addSpinBoxField(
        QStringLiteral("Count"), [] { return 120; }, [&](int v) { return recorder.take(v); }));
    EXPECT_EQ(spin->value(), 120);
    // Slider steps are half the step, at least 1; the spin box steps by the step.
    auto [c1, fine, fineSpin, r1] = page.addSliderField(
        QStringLiteral("Fine"), 0, 10, 1, [] { return 3; }, [&](int v) { return recorder.take(v); }, {}, QString());
    EXPECT_EQ(fine->singleStep(), 1);
    EXPECT_EQ(fine->pageStep(), 1);
    EXPECT_EQ(fineSpin->singleStep(), 1);
    EXPECT_TRUE(fineSpin->suffix().isEmpty());
    auto [c2, coarse, coarseSpin, r2] = page.addSliderField(
        QStringLiteral("Coarse"), 0, 100, 10, [] { return 150; }, [&](int v) { return recorder.take(v); }, {},
        QStringLiteral(" MB"));
    EXPECT_EQ(coarse->singleStep(), 5);
    EXPECT_EQ(coarseSpin->singleStep(), 10);
    EXPECT_EQ(coarse->maximum(), 150);
    EXPECT_EQ(coarseSpin->suffix(), QStringLiteral(" MB"));
    // Two decimals cannot hold the number: it goes back as stored.
    auto* ratio = std::get<1>(page.addDoubleSpinBoxField(
        QStringLiteral("Ratio"), 0.0, 1.0, 0.1, [] { return 976.5625; }, [&](double v) { return recorder.take(v); }));
    EXPECT_DOUBLE_EQ(ratio->value(), 976.56);
    auto* time = std::get<1>(page.addTimeField(
        QStringLiteral("At"), [] { return 3600; }, [&](int v) { return recorder.take(v); }));
    EXPECT_EQ(time->text(), QStringLiteral("01:00:00"));
    // Outside one day: midnight is shown, the stored value goes back.
    auto* late = std::get<1>(page.addTimeField(
        QStringLiteral("Late"), [] { return 90000; }, [&](int v) { return recorder.take(v); }));
    EXPECT_EQ(late->time(), QTime(0, 0));
    auto* when = std::get<1>(page.addDateTimeField(
        QStringLiteral("When"), [] { return in2040; }, [&](qint64 v) { return recorder.take(v); }));
    EXPECT_EQ(when->dateTime().date(), QDate(2040, 1, 1));
    EXPECT_GT(in2040, qint64(INT_MAX));
    EXPECT_EQ(pass(page), QsmClient::Changed);
    EXPECT_EQ(recorder.received, QVariantList({120, 3, 150, 976.5625, 3600, 90000, QVariant::fromValue(in2040)}));

    // Once the user changes the number, the shown value goes.
    ratio->setValue(0.5);
    late->setTime(QTime(1, 0));
    recorder.received.clear();
    pass(page);
    EXPECT_EQ(recorder.received.at(3), 0.5);
    EXPECT_EQ(recorder.received.at(5), 3600);
}

// A rejected time marks the pass Invalid without colouring anything.
TEST(PageTest, RejectedTimeFolds)
{
    Page page(nullptr, nullptr, {}, false, false, nullptr);
    auto [caption, edit, row] = page.addTimeField(
        QStringLiteral("At"), [] { return 10; }, [](int) { return QsmClient::Invalid; });
    EXPECT_EQ(pass(page), QsmClient::Invalid);
    EXPECT_TRUE(caption->styleSheet().isEmpty());
}

// Setters without a result count as stored.
TEST(PageTest, SettersWithoutResultStore)
{
    Page page(nullptr, nullptr, {}, false, false, nullptr);
    QString got;
    page.addComboBox(
        QStringLiteral("Choice"), abc, [] { return QStringLiteral("a"); }, [&](const QString& v) { got = v; });
    page.validationResult = QsmClient::Unchanged;
    Q_EMIT page.validated();
    EXPECT_EQ(page.validationResult, QsmClient::Changed);
    EXPECT_EQ(got, QStringLiteral("a"));
}

// Texts of entries are plain text: markup shows as typed and a description round-trips.
TEST(PageTest, IndicationsAndTextAreasArePlainText)
{
    Page page(nullptr, nullptr, {}, false, false, nullptr);
    const QString image = QStringLiteral("<img src=\"/dev/zero\">");
    auto [caption, text] = page.addIndication(QStringLiteral("Name"), image);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), image);
    EXPECT_LT(text->sizeHint().height(), 3 * text->fontMetrics().height());
    QLabel* later = page.addIndication();
    EXPECT_EQ(later->textFormat(), Qt::PlainText);
    EXPECT_TRUE(later->text().isEmpty());
}

// Every builder once, editable and read-only, for a person to look at.
TEST(PageTest, SampleScreenshots)
{
    for (const bool readOnly : {false, true}) {
        Page page(nullptr, nullptr, readOnly ? FieldFlags(Qsv::ReadOnly) : FieldFlags(), false, false, nullptr);
        Recorder recorder;
        for (const BuilderCase& c : builderCases())
            c.build(page, recorder, {});
        page.resize(520, 560);
        EXPECT_FALSE(Qsv::Test::saveScreenshot(&page,
                                               readOnly ? QStringLiteral("entryproperties-builders-readonly")
                                                        : QStringLiteral("entryproperties-builders"))
                         .isEmpty());
    }
}

} // namespace
