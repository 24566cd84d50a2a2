// The application settings dialog and its pages against the user's real settings file
// (a temporary XDG_CONFIG_HOME), and the password generator that reads two of its keys.
#include "gui/shared/core/common/utility.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/dialogbuttonlistwidget.h"
#include "gui/shared/widgets/settings/applicationsettingsdialog.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <gtest/gtest.h>

using namespace Qsv;
using TestSupport::waitFor;

namespace {

// Drives the settings dialog through its own child widgets, found by object name, and compares the
// outcome with what QSettings holds afterwards. A test seeds values with store before it builds
// the dialog, because the widgets already show them once the constructor returns; it then edits,
// calls pressOk, and looks at the result with readBack or storedKeys. The settings store is shared
// by all the tests, so it is emptied before and after each one. The password test skips the dialog
// and calls the generator directly on stored values.
class ApplicationSettings : public ::testing::Test
{
protected:
    void SetUp() override { clearStored(); }
    void TearDown() override { clearStored(); }

    static void clearStored()
    {
        // The object lives only for this call; its destructor writes pending changes out, so the
        // next QSettings starts from the cleared state.
        QSettings settings;
        settings.clear();
    }
    // The file as another reader sees it.
    static QVariant readBack(const QString& key)
    {
        QSettings settings;
        // Must match the codec in store, and must be set before the first value is read, or text
        // outside ASCII would come back changed.
        settings.setIniCodec("UTF-8");
        return settings.value(key);
    }
    static QStringList storedKeys()
    {
        QSettings settings;
        return settings.allKeys();
    }
    static void store(const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.setIniCodec("UTF-8");
        settings.setValue(key, value);
    }
    // findChild searches the whole tree below the dialog, so widgets on pages that are not in
    // front are found too. The check is an EXPECT because ASSERT cannot be used in a function that
    // returns a value; a wrong name is reported with that name and null is returned.
    template<class T>
    static T* child(QWidget& dialog, const char* name)
    {
        T* found = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The click is handled before this returns, so callers can check at once whether the dialog
    // was accepted or stayed open.
    static void pressOk(ApplicationSettingsDialog& dialog)
    {
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    // Gives an empty string when no button is current, so a comparison with a page name fails with
    // a readable message.
    static QString currentPage(ApplicationSettingsDialog& dialog)
    {
        auto* list = child<DialogButtonListWidget>(dialog, "listWidget");
        return list->currentButton() ? list->currentButton()->text() : QString();
    }
};

} // namespace

TEST_F(ApplicationSettings, OpensOnMainAndClosingWithoutOkWritesNothing)
{
    // Three ways out that must behave alike: the Cancel button, the Escape key and closing the
    // window.
    const std::function<void(ApplicationSettingsDialog&)> closings[] = {
        [](ApplicationSettingsDialog& d) {
            child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
        },
        [](ApplicationSettingsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](ApplicationSettingsDialog& d) { d.close(); },
    };
    for (const auto& closing : closings) {
        // A new dialog for each way out, so edits left in one cannot reach the next.
        ApplicationSettingsDialog dialog;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Application settings"));
        EXPECT_EQ(currentPage(dialog), QStringLiteral("Main"));
        EXPECT_EQ(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
        // Edits on every page, then a way out without OK.
        child<QCheckBox>(dialog, "windowsSizeCheckBox")->setChecked(false);
        // The edited values differ from what OK writes by default: window size saved is true, the
        // detached tab option is 0 and the radius is 256.
        child<QCheckBox>(dialog, "cbDetachedTab")->setChecked(true);
        child<QSpinBox>(dialog, "radiusDroppingSpinBox")->setValue(512);
        closing(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(storedKeys(), QStringList());
    }
    ApplicationSettingsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Qsv::Test::saveScreenshot(&dialog, QStringLiteral("settings-main"));
    // Nothing stored: the language shows as the default, not as a blank until opened, and
    // the allowed characters from their start.
    EXPECT_TRUE(Qsv::Test::paintsText(child<QComboBox>(dialog, "languageComboBox"), QStringLiteral("default")));
    // QLineEdit::setText leaves the cursor at the end, which would scroll a long alphabet to its
    // tail.
    EXPECT_EQ(child<QLineEdit>(dialog, "pwdCharactersLineEdit")->cursorPosition(), 0);
    // The buttons, top to bottom.
    QList<QToolButton*> buttons = child<DialogButtonListWidget>(dialog, "listWidget")->findChildren<QToolButton*>();
    // findChildren follows the object tree, not the screen, so the buttons are ordered by their y
    // position. That needs a finished layout, hence the wait for exposure above.
    std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->y() < b->y(); });
    QStringList texts;
    for (QToolButton* b : buttons)
        texts << b->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Main"), QStringLiteral("Topology"), QStringLiteral("Entities")}));
    // After the sort, index 2 is Entities; the click has to change the stacked page as well as the
    // button.
    buttons.at(2)->click();
    EXPECT_EQ(child<QStackedWidget>(dialog, "stackedWidget")->currentWidget()->objectName(),
              QStringLiteral("EntitiesSettingsPage"));
}

TEST_F(ApplicationSettings, OkWithNothingStoredWritesEveryDefault)
{
    ApplicationSettingsDialog dialog;
    dialog.show();
    pressOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The complete list of keys, not a sample: the size check below catches an extra key, and the
    // loop catches a missing or wrong one.
    const std::pair<const char*, QVariant> expected[] = {
        {"mainWindowSettings/mainWindowSizeIsSaved", true},
        {"password/allowedCharacters", Utility::passwordAlphabet()},
        {"password/length", 14},
        {"Topology/DefaultBackgroundColor", QStringLiteral("666666")},
        {"Topology/WireDefaultColor", QStringLiteral("000000")},
        {"Topology/AngleForDroppingEntities", 60.0},
        {"Topology/RadiusForDroppingEntities", 256},
        {"Topology/ElideMode", 0},
        {"Topology/MosaicTabEnabled", true},
        {"Wires/wireOriginMode", 0},
        {"Wires/wirePortNumbersOnHover", false},
        {"Entity/DefaultCloneType", 0},
        {"detachedTabOption", 0},
    };
    // The language shows as "default", which stores no language (the system's).
    EXPECT_FALSE(readBack(QStringLiteral("Strovex/Lang")).isValid());
    EXPECT_EQ(storedKeys().size(), int(std::size(expected)));
    for (const auto& key : expected) {
        const QVariant value = readBack(QString::fromLatin1(key.first));
        EXPECT_TRUE(value.isValid()) << key.first << " is present";
        // Compared as text because an INI file keeps no types: true is matched as "true" and 60.0
        // as "60", whichever type QSettings hands back.
        EXPECT_EQ(value.toString(), key.second.toString()) << key.first;
    }
}

TEST_F(ApplicationSettings, StoredValuesComeBackAndAreRewrittenSound)
{
    // Each stored value is one the dialog does not offer. Without further edits, clone type 5 is
    // shown as linked and saved as 1, wire origin 7 is shown as Center and saved as 0, and radius
    // 50 is saved as 128. Elide mode 9 is shown as Left.
    store(QStringLiteral("Entity/DefaultCloneType"), 5);
    store(QStringLiteral("Strovex/Lang"), QStringLiteral("de"));
    store(QStringLiteral("Topology/ElideMode"), 9);
    store(QStringLiteral("Wires/wireOriginMode"), 7);
    store(QStringLiteral("Topology/RadiusForDroppingEntities"), 50);
    ApplicationSettingsDialog dialog;
    // The dialog is never shown here, so these checks also prove that the constructor alone fills
    // the widgets.
    EXPECT_TRUE(child<QRadioButton>(dialog, "linkedCloneButton")->isChecked());
    EXPECT_EQ(child<QComboBox>(dialog, "languageComboBox")->currentText(), QStringLiteral("default"))
        << "no translation for de: the default, not a blank";
    EXPECT_EQ(child<QComboBox>(dialog, "elidedModeComboBox")->currentText(), QStringLiteral("Left"));
    EXPECT_EQ(child<QComboBox>(dialog, "wireOriginModeComboBox")->currentText(), QStringLiteral("Center"));
    child<QCheckBox>(dialog, "cbDetachedTab")->setChecked(true);
    child<QComboBox>(dialog, "elidedModeComboBox")->setCurrentText(QStringLiteral("Middle"));
    pressOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(readBack(QStringLiteral("Entity/DefaultCloneType")).toInt(), 1);
    // A checked box is stored as 2, the value of Qt::Checked, and not as 1 or true; unchecked is
    // 0.
    EXPECT_EQ(readBack(QStringLiteral("detachedTabOption")).toInt(), 2);
    EXPECT_EQ(readBack(QStringLiteral("Strovex/Lang")).toString(), QString());
    EXPECT_EQ(readBack(QStringLiteral("Topology/ElideMode")).toInt(), 2);
    // QComboBox::currentIndex is -1 when nothing is selected, which is what an unknown stored mode
    // could otherwise leave behind to be saved.
    EXPECT_EQ(readBack(QStringLiteral("Wires/wireOriginMode")).toInt(), 0) << "never -1";
    EXPECT_EQ(readBack(QStringLiteral("Topology/RadiusForDroppingEntities")).toInt(), 128);

    // "default" removes the language.
    ApplicationSettingsDialog again;
    child<QComboBox>(again, "languageComboBox")->setCurrentText(QStringLiteral("default"));
    pressOk(again);
    // An invalid QVariant means the key is absent, which is stricter than the empty string checked
    // after the first OK.
    EXPECT_FALSE(readBack(QStringLiteral("Strovex/Lang")).isValid());
}

TEST_F(ApplicationSettings, ARefusedPageComesToTheFrontAndNothingIsWritten)
{
    ApplicationSettingsDialog dialog;
    dialog.show();
    auto* languages = child<QComboBox>(dialog, "languageComboBox");
    QStringList codes;
    for (int i = 0; i < languages->count(); ++i)
        codes << languages->itemText(i);
    EXPECT_EQ(codes, (QStringList{QStringLiteral("default"), QStringLiteral("en"), QStringLiteral("fr")}))
        << "from the translations folder beside the program";

    // Too few characters on Main, a change on Topology: OK keeps the dialog on Main.
    child<QSpinBox>(dialog, "radiusDroppingSpinBox")->setValue(512);
    // Moves to Topology first, so that finding Main in front after OK proves the refusal switched
    // the page.
    child<DialogButtonListWidget>(dialog, "listWidget")->setCurrentButton(1);
    auto* characters = child<QLineEdit>(dialog, "pwdCharactersLineEdit");
    // Without this the typed text would be added to the alphabet already in the field.
    characters->clear();
    // Typed key by key; repeats are dropped on the way, so ten keystrokes leave "abc". Three
    // different characters are too few, which turns the text dark red.
    QTest::keyClicks(characters, QStringLiteral("aaaabbbbcc"));
    EXPECT_EQ(characters->text(), QStringLiteral("abc"));
    EXPECT_EQ(characters->styleSheet(), QStringLiteral("color:darkred;"));
    EXPECT_FALSE(child<QLabel>(dialog, "pwdCharactersLabel")->toolTip().isEmpty());
    pressOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(currentPage(dialog), QStringLiteral("Main"));
    EXPECT_EQ(child<QStackedWidget>(dialog, "stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(storedKeys(), QStringList()) << "not even the valid pages";

    // The generator's floors: 16 different characters, 12 long.
    characters->setText(QStringLiteral("abcdefghijklmno")); // 15
    // Both values sit one below their floor, 15 characters and length 11, so a limit that is off
    // by one would let OK through.
    child<QSpinBox>(dialog, "pwdLengthSpinBox")->setValue(11);
    pressOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(child<QSpinBox>(dialog, "pwdLengthSpinBox")->toolTip().isEmpty());
    child<QToolButton>(dialog, "pwdCharactersDefaultButton")->click();
    EXPECT_EQ(characters->text(), Utility::passwordAlphabet());
    EXPECT_TRUE(characters->styleSheet().isEmpty());
    // Exactly at the floor, which must be accepted.
    child<QSpinBox>(dialog, "pwdLengthSpinBox")->setValue(12);
    pressOk(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The radius was entered before two refused OKs; the edit stayed in the dialog and is written
    // by the one that succeeds.
    EXPECT_EQ(readBack(QStringLiteral("Topology/RadiusForDroppingEntities")).toInt(), 512);
    EXPECT_EQ(readBack(QStringLiteral("password/length")).toInt(), 12);
}

TEST_F(ApplicationSettings, ColoursArePickedCheckedAndStoredWithoutTheHash)
{
    // Text that is not a colour marks the background title red and makes OK stop on Topology. The
    // wire colour has nothing stored, takes its default and stays unmarked.
    store(QStringLiteral("Topology/DefaultBackgroundColor"), QStringLiteral("notacolour"));
    ApplicationSettingsDialog dialog;
    dialog.show();
    EXPECT_EQ(child<QLabel>(dialog, "backgroundColorTitle")->styleSheet(), QStringLiteral("color:#FF2020;"));
    EXPECT_TRUE(child<QLabel>(dialog, "wireColorTitle")->styleSheet().isEmpty());
    pressOk(dialog);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(currentPage(dialog), QStringLiteral("Topology"));

    // Pure red picked in the real colour dialog.
    const auto pick = [&](const char* button, QColor colour) {
        bool answered = false;
        // The click below does not return while the modal colour dialog is open, so the answer has
        // to come from a timer that is already running. The timer is local, so polling ends with
        // each pick.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Null until the colour dialog is the active modal widget; earlier ticks do nothing
            // and the next one tries again 20 ms later.
            if (auto* picker = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
                picker->setCurrentColor(colour);
                picker->accept();
                answered = true;
            }
        });
        poll.start(20);
        child<QToolButton>(dialog, button)->click();
        EXPECT_TRUE(answered) << "the colour dialog opened and was answered";
    };
    pick("tbWireColor", Qt::red);
    // The label keeps the hash, "#ff0000", while the stored value checked below is "ff0000".
    EXPECT_EQ(child<QLabel>(dialog, "labelWireColor")->text(), QStringLiteral("#ff0000"));
    // Replaces the unusable background colour, which is what lets the next OK succeed.
    pick("tbColor", QColor(0x12, 0x34, 0x56));
    pressOk(dialog);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(readBack(QStringLiteral("Topology/WireDefaultColor")).toString(), QStringLiteral("ff0000"));
    EXPECT_EQ(readBack(QStringLiteral("Topology/DefaultBackgroundColor")).toString(), QStringLiteral("123456"));
}

TEST_F(ApplicationSettings, PasswordsFollowTheStoredChoiceOnlyAboveTheFloors)
{
    const QString sixteen = QStringLiteral("abcdefghijklmnop");
    // An invalid QVariant stands for a key that is not stored. The alphabet written twice has 32
    // characters but 16 different ones, so it is accepted with length 20. One bad value discards
    // both: 15 characters with length 20 give length 14 and the default alphabet, and so do 16
    // good characters with length 11.
    struct Case
    {
        QVariant characters;
        QVariant length;
        int expectedLength;
        QString alphabet;
    } cases[] = {
        {QVariant(), QVariant(), 14, Utility::passwordAlphabet()},
        {sixteen + sixteen, 20, 20, sixteen},
        {QStringLiteral("abcdefghijklmno"), 20, 14, Utility::passwordAlphabet()},
        {sixteen, 11, 14, Utility::passwordAlphabet()},
        {sixteen, 0, 14, Utility::passwordAlphabet()},
    };
    for (const Case& c : cases) {
        // Cases share one store; without this, a case that leaves a key out would inherit it from
        // the case before.
        clearStored();
        if (c.characters.isValid())
            store(QStringLiteral("password/allowedCharacters"), c.characters);
        if (c.length.isValid())
            store(QStringLiteral("password/length"), c.length);
        QSet<QChar> seen;
        // For the accepted case this draws 200 times 20, or 4000 characters from 16, so an even
        // draw practically cannot miss one.
        for (int i = 0; i < 200; ++i) {
            const QString password = Utility::generatePassword();
            ASSERT_EQ(password.size(), c.expectedLength) << c.characters.toString().toStdString();
            for (const QChar ch : password) {
                ASSERT_TRUE(c.alphabet.contains(ch)) << password.toStdString();
                seen.insert(ch);
            }
        }
        // Only this small alphabet is checked for full coverage; the cases that fall back check
        // length and membership alone.
        if (c.alphabet == sixteen) {
            EXPECT_EQ(seen.size(), 16) << "every allowed character is drawn";
        }
    }
}
