// The topology size dialog (formats, minimums, colour, background image) and the save-as
// dialog's name check, without a session.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/topologysavedialog/topologysavedialog.h"
#include "gui/shared/widgets/topologysizedialog/topologysizedialog.h"
#include "libqsmclient/entry/topologyentry.h"

#include "common/slice/entries/topologyentry.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <gtest/gtest.h>

#include <utility>

using Qsv::TopologySizeDialog;

namespace {

// Operates the two topology dialogs as a user would, by typing, clicking and choosing, and checks
// what they show and what they return. The dialogs' fields are not public, so the tests find them
// by object name; this struct does it once for the format and size fields. Message boxes would
// block a test in their own event loop, so a timer-driven helper records and closes them. Neither
// dialog has a session here, which leaves the storage lists empty. The colour test writes the
// application's settings and removes its key at the end.
struct SizeDialogParts
{
    explicit SizeDialogParts(TopologySizeDialog& dialog)
        : format(dialog.findChild<QComboBox*>(QStringLiteral("cbFormat")))
        , width(dialog.findChild<QSpinBox*>(QStringLiteral("sbWidth")))
        , height(dialog.findChild<QSpinBox*>(QStringLiteral("sbHeight")))
    {}
    QStringList formats() const
    {
        QStringList texts;
        for (int row = 0; row < format->count(); ++row)
            texts << format->itemText(row);
        return texts;
    }
    // Selects by the visible text and not by row, so a case does not depend on the order of the
    // formats. A text that is not there gives -1, which clears the selection.
    void choose(const QString& text) const { format->setCurrentIndex(format->findText(text)); }
    QComboBox* format;
    QSpinBox* width;
    QSpinBox* height;
};

// Texts of the message boxes opened while it exists, each closed at once.
class BoxCloser
{
public:
    // Must exist before the call that opens the box: that call does not return until the box
    // closes, and only the timer, served by the box's own event loop, can close it.
    BoxCloser()
    {
        // The lambda needs no context object: the timer is a member, so the connection ends
        // together with the object it captures.
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Title and text are joined with ": ", so one comparison covers both.
                texts << box->windowTitle() + QStringLiteral(": ") + box->text();
                box->accept();
            }
        });
        _timer.start(10);
    }
    QStringList texts;

private:
    QTimer _timer;
};

} // namespace

TEST(TopologySizeDialog, StartsAt1500WithTheFormatsInKeyTextOrder)
{
    TopologySizeDialog dialog(false, nullptr);
    SizeDialogParts parts(dialog);
    // The order is that of text, not of size: "500x500" follows "3000x3000" because '5' sorts
    // after '3', and the custom entry comes last because letters sort after digits.
    EXPECT_EQ(
        parts.formats(),
        (QStringList{"1000x1000", "1500x1500", "2000x2000", "2500x2500", "3000x3000", "500x500", "Custom format"}));
    EXPECT_EQ(parts.format->currentText(), QStringLiteral("1500x1500"));
    EXPECT_EQ(dialog.getWidth(), 1500);
    EXPECT_EQ(dialog.getHeight(), 1500);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Layout properties"));
    // Asks isHidden() because the dialog is never shown: isVisible() would be false for every
    // child, hidden on purpose or not.
    EXPECT_TRUE(dialog.findChild<QLineEdit*>(QStringLiteral("leName"))->isHidden());
    EXPECT_TRUE(dialog.findChild<QComboBox*>(QStringLiteral("cbCatalog"))->isHidden());
    EXPECT_FALSE(dialog.findChild<QToolButton*>(QStringLiteral("tbImage"))->isHidden());
}

// One choice of a format: the state before it, the text chosen, and the size and format that must
// result.
struct FormatCase
{
    const char* name;
    int minimum; // both spin boxes; 0: none
    int start;   // square size before the choice
    const char* chosen;
    int width;
    int height;
    const char* shown;
};

class FormatChoice : public ::testing::TestWithParam<FormatCase>
{};

// The shown format always matches the size, also when the minimums kept a format from applying.
TEST_P(FormatChoice, EndsOnTheFormatOfTheResultingSize)
{
    const FormatCase& c = GetParam();
    TopologySizeDialog dialog(false, nullptr);
    SizeDialogParts parts(dialog);
    // The size is set before the minimum, so the starting value is in place when the limit
    // arrives. With a start of 2000 and a minimum of 1200, choosing "1000x1000" stops at 1200 by
    // 1200; no format has that size, so the box must end on "Custom format".
    dialog.setSpinboxSize(c.start, c.start);
    if (c.minimum)
        dialog.setMinimalSize(c.minimum, c.minimum);
    parts.choose(QString::fromLatin1(c.chosen));
    EXPECT_EQ(dialog.getWidth(), c.width);
    EXPECT_EQ(dialog.getHeight(), c.height);
    EXPECT_EQ(parts.format->currentText(), QString::fromLatin1(c.shown));
}

// The last case is the subtle one: at 1500 with a minimum of 1500, choosing "1000x1000" is clamped
// back to 1500. The spin boxes' values never change, so the format box cannot rely on a change
// signal to return to "1500x1500". The names become part of the test names and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SizeDialog, FormatChoice,
    ::testing::Values(FormatCase{"smallest", 0, 1500, "500x500", 500, 500, "500x500"},
                      FormatCase{"larger", 0, 1500, "2000x2000", 2000, 2000, "2000x2000"},
                      FormatCase{"custom", 0, 1500, "Custom format", 1500, 1500, "Custom format"},
                      FormatCase{"clampedToNoFormat", 1200, 2000, "1000x1000", 1200, 1200, "Custom format"},
                      FormatCase{"clampedToAFormat", 1500, 2000, "1000x1000", 1500, 1500, "1500x1500"},
                      FormatCase{"clampedWithoutChange", 1500, 1500, "1000x1000", 1500, 1500, "1500x1500"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TopologySizeDialog, TypedValuesAndLimitsReselectTheFormat)
{
    TopologySizeDialog dialog(false, nullptr);
    SizeDialogParts parts(dialog);
    // Typing goes through an intermediate size: after the width alone it is 2000 by 1500, which
    // matches no format, and only the height completes "2000x2000".
    parts.width->setValue(2000);
    EXPECT_EQ(parts.format->currentText(), QStringLiteral("Custom format"));
    parts.height->setValue(2000);
    EXPECT_EQ(parts.format->currentText(), QStringLiteral("2000x2000"));

    // Each side is clamped on its own: 200 rises to the lower limit of 300 and 20000 falls to the
    // upper limit of 10000.
    dialog.setSpinboxSize(200, 20000);
    EXPECT_EQ(dialog.getWidth(), 300);
    EXPECT_EQ(dialog.getHeight(), 10000);
    EXPECT_EQ(parts.format->currentText(), QStringLiteral("Custom format"));

    dialog.setSpinboxSize(1000, 1000);
    // A minimum below 300 does not loosen the limit, and a size already above it is left alone.
    dialog.setMinimalSize(100, 100);
    EXPECT_EQ(parts.width->minimum(), 300);
    EXPECT_EQ(dialog.getWidth(), 1000);
    // A minimum above the maximum pulls the maximum up with it. The range shrinks to the single
    // value 12000, and the size of 1000 is raised to it.
    dialog.setMinimalSize(12000, 12000);
    EXPECT_EQ(parts.width->minimum(), 12000);
    EXPECT_EQ(parts.height->maximum(), 12000);
    EXPECT_EQ(dialog.getWidth(), 12000);
    EXPECT_EQ(dialog.getHeight(), 12000);
    EXPECT_EQ(parts.format->currentText(), QStringLiteral("Custom format"));
}

// What a size field cannot take is said under the form, as it is typed, never dropped in
// silence: a fifth digit past the maximum, a minus sign, a value below the minimum put
// back when the editing ends.
TEST(TopologySizeDialog, ValuesTheFieldsCannotTakeAreSaid)
{
    TopologySizeDialog dialog(false, nullptr);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Typing and the end of editing depend on keyboard focus, which only an active window has;
    // being exposed would not be enough.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    SizeDialogParts parts(dialog);
    auto* said = dialog.findChild<QLabel*>(QStringLiteral("labelRefusal"));
    ASSERT_TRUE(said);
    EXPECT_FALSE(said->isVisible());
    struct Case
    {
        const char* typed;
        const char* sentence;
    };
    for (const Case& c : {Case{"20000", "20000 was refused: the value must be between 300 and 10000 px."},
                          Case{"-", "A negative value was refused: the value must be between 300 and 10000 px."}}) {
        SCOPED_TRACE(c.typed);
        parts.width->setFocus();
        // Replaces the old value; otherwise the keys would be added to the digits already in the
        // field.
        parts.width->selectAll();
        QTest::keyClicks(parts.width, QString::fromLatin1(c.typed));
        // Checked while the field still has focus: for these inputs the refusal must not wait for
        // the end of the editing.
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(said).toStdString(), c.sentence);
        // All of its lines show: the dialog grows for them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The posted layout requests were delivered just before, so this is the label's final
        // height, compared with what its wrapped text needs at the current width.
        EXPECT_GE(said->height(), said->heightForWidth(said->width())) << "the refusal is cut";
    }
    // Below the minimum: kept while typed, the value before it put back at the end, and
    // said then.
    const int before = dialog.getWidth();
    parts.width->selectAll();
    // "20" cannot be refused at once, because it may be the start of 2000.
    QTest::keyClicks(parts.width, QStringLiteral("20"));
    // Moving the focus away ends the editing; only now is 20 known to be too small, and the
    // earlier value returns.
    parts.height->setFocus();
    EXPECT_EQ(dialog.getWidth(), before);
    EXPECT_TRUE(said->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("20 was refused: the value must be between 300 and 10000 px."));
}

TEST(TopologySizeDialog, DefaultColourComesFromTheSetting)
{
    // The setting holds hex digits without the "#". Three digits are doubled, so "abc" gives
    // #aabbcc; "red" is not hex and gives white, not the named colour; a missing setting gives
    // #666666.
    struct Case
    {
        const char* setting; // null: not set
        const char* color;
    };
    for (const Case& c :
         {Case{nullptr, "#666666"}, Case{"abc", "#aabbcc"}, Case{"red", "#ffffff"}, Case{"0a0b0c", "#0a0b0c"}}) {
        QSettings settings;
        if (c.setting)
            settings.setValue(QStringLiteral("Topology/DefaultBackgroundColor"), QString::fromLatin1(c.setting));
        else
            settings.remove(QStringLiteral("Topology/DefaultBackgroundColor"));
        // The setting must be written before the dialog is built, since the dialog is asked for
        // its colour right after construction.
        settings.sync();
        TopologySizeDialog dialog(false, nullptr);
        EXPECT_EQ(dialog.getColor().name(), QString::fromLatin1(c.color)) << (c.setting ? c.setting : "unset");
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("labelColor"))->styleSheet(),
                  QStringLiteral("QLabel{background:%1;}").arg(QString::fromLatin1(c.color)));
    }
    // The settings outlive the test, so the key is removed to let later dialogs start from the
    // built-in colour.
    QSettings().remove(QStringLiteral("Topology/DefaultBackgroundColor"));
}

TEST(TopologySizeDialog, BackgroundImageStates)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("back.png"));
    const QString other = dir.filePath(QStringLiteral("other.png"));
    const QString text = dir.filePath(QStringLiteral("text.png"));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(picture));
    ASSERT_TRUE(image.save(other));
    QFile textFile(text);
    ASSERT_TRUE(textFile.open(QIODevice::WriteOnly));
    // The name ends in .png but the content is text: the refusal must come from reading the file,
    // not from its suffix.
    textFile.write("not a picture\n");
    textFile.close();
    // Declares a width above the limit: refused before it is decoded.
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    // One pixel wider than the 10000 the refusal names; a height of one keeps the file small.
    QImage wide(10001, 1, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    ASSERT_TRUE(wide.save(huge));

    TopologySizeDialog dialog(false, nullptr);
    auto* preview = dialog.findChild<QLabel*>(QStringLiteral("labelImage"));
    EXPECT_FALSE(dialog.isBackgroundImageSet());
    dialog.setBackgroundImageName(picture);
    EXPECT_TRUE(dialog.isBackgroundImageSet());
    EXPECT_TRUE(dialog.isNewBackgroundImageSet());
    EXPECT_EQ(dialog.getBackgroundImageName(), picture);
    EXPECT_FALSE(preview->pixmap(Qt::ReturnByValue).isNull());
    // "New" means different from the name held before: the same path again clears the flag, while
    // the image itself stays set.
    dialog.setBackgroundImageName(picture);
    EXPECT_FALSE(dialog.isNewBackgroundImageSet()) << "the same file again";

    // Ignored silently: nothing of that name, a folder.
    for (const QString& ignored : {QString(), dir.filePath(QStringLiteral("missing.png")), dir.path()}) {
        // No box closer runs here, so a message box opened for one of these names would block the
        // test.
        dialog.setBackgroundImageName(ignored);
        EXPECT_EQ(dialog.getBackgroundImageName(), picture);
    }
    // Each refusal names the file and why.
    const QString head = QStringLiteral("Rejecting topology background image: ");
    for (const auto& [refused, why] :
         {std::pair<QString, QString>{text,
                                      QStringLiteral("text.png was not used as the background: it cannot be "
                                                     "read as an image.")},
          std::pair<QString, QString>{huge,
                                      QStringLiteral("huge.png was not used as the background: it is larger "
                                                     "than 10000 × 10000 pixels.")}}) {
        SCOPED_TRACE(refused.toStdString());
        // A fresh closer for each file, so its texts hold only the box of this refusal and a
        // second box would fail the comparison.
        BoxCloser boxes;
        dialog.setBackgroundImageName(refused);
        EXPECT_EQ(boxes.texts, QStringList{head + why});
    }
    // A refused file leaves the earlier picture in place instead of clearing it.
    EXPECT_EQ(dialog.getBackgroundImageName(), picture);
    EXPECT_TRUE(dialog.isBackgroundImageSet());

    dialog.setBackgroundImageName(other);
    EXPECT_TRUE(dialog.isNewBackgroundImageSet());
    // Clear drops the name along with the picture and the flag. That is why the same file counts
    // as new below, where a mere repeat did not.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pbClear")), Qt::LeftButton);
    EXPECT_FALSE(dialog.isBackgroundImageSet());
    EXPECT_FALSE(dialog.isNewBackgroundImageSet());
    EXPECT_TRUE(dialog.getBackgroundImageName().isEmpty());
    EXPECT_TRUE(preview->pixmap(Qt::ReturnByValue).isNull());
    dialog.setBackgroundImageName(other);
    EXPECT_TRUE(dialog.isNewBackgroundImageSet()) << "after Clear the same file counts as new";
    EXPECT_EQ(dialog.getWidth(), 1500) << "the size stays";
}

// Creation mode without a session: no storage, no image row, and no topology without a name.
TEST(TopologySizeDialog, CreationModeNeedsAName)
{
    TopologySizeDialog dialog(true, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New topology"));
    for (const char* hidden : {"labelBGITitle", "tbImage", "pbClear"})
        EXPECT_TRUE(dialog.findChild<QWidget*>(QString::fromLatin1(hidden))->isHidden()) << hidden;
    EXPECT_FALSE(dialog.findChild<QLabel*>(QStringLiteral("labelImage"))->isHidden());
    EXPECT_TRUE(dialog.getCatalog().isEmpty());

    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("leName"));
    dialog.show();
    EXPECT_FALSE(ok->isEnabled());
    // Blanks alone do not count as a name, so OK must stay disabled.
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(ok->isEnabled());
    // Without this the three blanks would stay in front of the name compared at the end.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Lab 2"));
    // Fatal, because a click on a disabled button does nothing and the checks after it would fail
    // without showing the cause.
    ASSERT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.getName(), QStringLiteral("Lab 2"));
}

// Saves twice with one dialog: the empty name keeps it open and says why, and a name of two blanks
// is then accepted as it stands, unlike in the creation dialog above.
TEST(TopologySaveDialog, OnlyAnEmptyNameIsRefused)
{
    // The entry starts with a name and no path, so a change of either after a save can be seen.
    auto slice = std::make_shared<Qsm::TopologyEntry>();
    slice->shortName = QStringLiteral("Lab");
    QsmClient::TopologyEntry entry(slice, QPixmap(), nullptr);
    Qsv::TopologySaveDialog dialog(&entry, nullptr);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("saveAsLineEdit"));
    auto* caption = dialog.findChild<QLabel*>(QStringLiteral("saveAsLabel"));
    auto* paths = dialog.findChild<QComboBox*>(QStringLiteral("pathComboBox"));
    QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
    EXPECT_EQ(name->text(), QStringLiteral("Lab"));
    EXPECT_EQ(paths->count(), 0) << "no session, no storages";
    dialog.show();

    name->clear();
    // The refusal comes only on the click: Save stays enabled with an empty name, and the dialog
    // must neither close nor touch the entry.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(caption->styleSheet(), QStringLiteral("QLabel{color:red;}"));
    auto* said = dialog.findChild<QLabel*>(QStringLiteral("refusedLabel"));
    ASSERT_TRUE(said) << "nothing says why";
    EXPECT_TRUE(said->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("The topology needs a name: type one, then save."));
    Qsv::Test::saveScreenshot(&dialog, QStringLiteral("topology-save-empty-name"));
    // The entry is written only by an accepted save, so it keeps its old name here.
    EXPECT_EQ(entry.getShortName(), QStringLiteral("Lab"));

    QTest::keyClicks(name, QStringLiteral("  "));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The accepted save also takes back the red caption and the message left by the refused one.
    EXPECT_TRUE(caption->styleSheet().isEmpty());
    EXPECT_FALSE(said->isVisible());
    // The name is stored untrimmed: both blanks arrive in the entry.
    EXPECT_EQ(entry.getShortName(), QStringLiteral("  "));
    // Without a storage to choose from, the save leaves the path empty and still succeeds.
    EXPECT_TRUE(entry.getPath().isEmpty());
}
