// Start-up pieces: the dark palette, the standard-error handler, the logging filter and
// the version text.
#include "gui/corvanel/startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QtTest>

#include "gui/shared/tests/support/guitest.h"

#include "testsupport/messagecapture.h"

#include <gtest/gtest.h>

// Checks each listed role in all three colour groups. Colours are compared through rgb(), which
// leaves alpha out.
TEST(StartupTest, DarkPaletteTable)
{
    const QPalette palette = darkGrayPalette();
    struct Row
    {
        QPalette::ColorRole role;
        // Worked through for Window: 89 * 100 / 105 is 84.8, stored as 85. White HighlightedText
        // gives 255 * 100 / 105, or 243. WindowText, Text and ButtonText use 128 instead, and
        // ToolTipText stays white even when disabled.
        QColor active, inactive, disabled;
    };
    // Disabled is Qt's darker(105) of the inactive colour, as Qt 5.15 computes it, but for
// text, which is dimmed well below every enabled text.
    const QList<Row> rows = {
        {QPalette::Window, QColor(89, 89, 89), QColor(89, 89, 89), QColor(85, 85, 85)},
        {QPalette::WindowText, Qt::white, Qt::white, QColor(128, 128, 128)},
        {QPalette::Base, QColor(38, 38, 38), QColor(38, 38, 38), QColor(36, 36, 36)},
        {QPalette::AlternateBase, QColor(64, 64, 64), QColor(64, 64, 64), QColor(61, 61, 61)},
        {QPalette::ToolTipBase, Qt::black, Qt::black, Qt::black},
        {QPalette::ToolTipText, Qt::white, Qt::white, Qt::white},
        {QPalette::Text, QColor(192, 192, 192), QColor(192, 192, 192), QColor(128, 128, 128)},
        {QPalette::Button, QColor(77, 77, 77), QColor(77, 77, 77), QColor(73, 73, 73)},
        {QPalette::ButtonText, Qt::white, Qt::white, QColor(128, 128, 128)},
        {QPalette::Highlight, QColor(54, 137, 230), QColor(128, 128, 128), QColor(122, 122, 122)},
        {QPalette::HighlightedText, Qt::white, Qt::white, QColor(243, 243, 243)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.role));
        EXPECT_EQ(palette.color(QPalette::Active, row.role).rgb(), row.active.rgb());
        EXPECT_EQ(palette.color(QPalette::Inactive, row.role).rgb(), row.inactive.rgb());
        EXPECT_EQ(palette.color(QPalette::Disabled, row.role).rgb(), row.disabled.rgb())
            << qPrintable(palette.color(QPalette::Disabled, row.role).name());
        // A brush keeps its colour even when its style paints nothing, so the colour checks alone
        // would not prove that the role is drawn.
        EXPECT_EQ(palette.brush(QPalette::Active, row.role).style(), Qt::SolidPattern);
    }
}

namespace {

// The brightest grey level inside `rect` of `picture`: on the dark palette, the text.
int brightestIn(const QImage& picture, const QRect& rect)
{
    // Both loops include the last row and column, as QRect's right() and bottom() lie inside the
    // rectangle. An empty rectangle runs neither loop and gives 0. The rectangle must lie within
    // the picture.
    int brightest = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            brightest = std::max(brightest, qGray(picture.pixel(x, y)));
    return brightest;
}

// The program's look: the fusion style, the dark palette and the style sheet.
class ProgramLook
{
public:
    // The initialisers save the style name, palette and sheet before the body changes them. The
    // style's object name is kept, not its pointer, because the application deletes the old style
    // when a new one is set.
    ProgramLook()
        : _style(QApplication::style()->objectName())
        , _palette(QApplication::palette())
        , _sheet(qApp->styleSheet())
    {
        QApplication::setStyle(QStringLiteral("fusion"));
        QFile sheet(QStringLiteral(":/styles/style.css"));
        if (sheet.open(QIODevice::ReadOnly))
            qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        // Set after the style, since switching styles can put the palette back to the style's own
        // colours. The destructor keeps the same order.
        QApplication::setPalette(darkGrayPalette());
    }
    ~ProgramLook()
    {
        qApp->setStyleSheet(_sheet);
        QApplication::setStyle(_style);
        QApplication::setPalette(_palette);
    }

private:
    QString _style;
    QPalette _palette;
    QString _sheet;
};

} // namespace

// What a user sees: a disabled menu item, check box or button is drawn dimmer than an
// enabled one, yet still readable over its background.
TEST(StartupTest, DisabledControlsLookDimmerThanEnabledOnes)
{
    // Declared first and so destroyed last: the menu and window below are gone before the old look
    // returns.
    ProgramLook look;
    QMenu menu;
    QAction* on = menu.addAction(QStringLiteral("Enabled item"));
    QAction* off = menu.addAction(QStringLiteral("Disabled item"));
    off->setEnabled(false);
    // The menu is never shown, so it is sized here before its picture and the item rectangles are
    // taken.
    menu.adjustSize();
    const QImage menuPicture = menu.grab().toImage();
    Qsv::Test::saveScreenshot(&menu, QStringLiteral("dark-palette-menu"));
    struct Pair
    {
        const char* what;
        int enabled, disabled, background;
    };
    QList<Pair> pairs;
    const QRect offRect = menu.actionGeometry(off);
    // The background is sampled near the right end of the disabled row, away from the label, at
    // mid height.
    pairs.append({"menu item", brightestIn(menuPicture, menu.actionGeometry(on)), brightestIn(menuPicture, offRect),
                  qGray(menuPicture.pixel(offRect.right() - 2, offRect.center().y()))});
    // Pictures an enabled and a disabled control and records their grey levels. The whole widget
    // is scanned, so a frame or check mark counts as well as the text; the background is the last
    // pixel column at mid height.
    const auto controls = [&pairs](const char* what, QWidget* enabled, QWidget* disabled) {
        disabled->setEnabled(false);
        enabled->adjustSize();
        disabled->adjustSize();
        const QImage on = enabled->grab().toImage();
        const QImage off = disabled->grab().toImage();
        pairs.append({what, brightestIn(on, on.rect()), brightestIn(off, off.rect()),
                      qGray(off.pixel(off.width() - 1, off.height() / 2))});
    };
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    auto* checkOn = new QCheckBox(QStringLiteral("Enabled box"));
    auto* checkOff = new QCheckBox(QStringLiteral("Disabled box"));
    auto* buttonOn = new QPushButton(QStringLiteral("Enabled button"));
    auto* buttonOff = new QPushButton(QStringLiteral("Disabled button"));
    // The casts give the braced list a single element type, which the loop needs. Adding the
    // widgets to the layout makes them children of the window, which deletes them.
    for (QWidget* widget : {static_cast<QWidget*>(checkOn), static_cast<QWidget*>(checkOff),
                            static_cast<QWidget*>(buttonOn), static_cast<QWidget*>(buttonOff)})
        layout->addWidget(widget);
    // Applies the style and sheet now, as a window that is not shown has not been polished yet.
    window.ensurePolished();
    controls("check box", checkOn, checkOff);
    controls("button", buttonOn, buttonOff);
    Qsv::Test::saveScreenshot(&window, QStringLiteral("dark-palette-controls"));
    for (const Pair& pair : qAsConst(pairs)) {
        SCOPED_TRACE(pair.what);
        // With the palette's own greys, disabled text of 128 plus 40 is 168, below the enabled
        // 255, and 128 is above a disabled window background of 85 plus 20.
        EXPECT_LT(pair.disabled + 40, pair.enabled) << "disabled " << pair.disabled << ", enabled " << pair.enabled;
        EXPECT_GT(pair.disabled, pair.background + 20) << "disabled text over a background of " << pair.background;
    }
}

TEST(StartupTest, StderrHandlerLevelsTable)
{
    // Rows: trace level; columns: debug, warning, critical, fatal, info.
    const QList<QPair<int, QList<bool>>> table = {
        {0, {true, true, true, true, true}},      {1, {false, false, true, true, true}},
        {2, {false, false, false, true, false}},  {3, {false, false, false, false, false}},
        {4, {false, false, false, false, false}},
    };
    // Must keep the column order of the table. It is also the numeric order of QtMsgType, so the
    // type printed on a failure is the enum value.
    const QtMsgType types[] = {QtDebugMsg, QtWarningMsg, QtCriticalMsg, QtFatalMsg, QtInfoMsg};
    for (const auto& row : table) {
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(Qsv::stderrHandlerWrites(row.first, types[t]), row.second.at(t))
                << "level " << row.first << " type " << t;
        }
    }
}

TEST(StartupTest, StderrLineFormats)
{
    // Three cases: a full context; one without a file, which leaves the part before the colon
    // empty; and a default one, which drops the whole bracket. Each line ends in a newline.
    const QMessageLogContext full("file.cpp", 42, "void f()", "cat");
    const QMessageLogContext functionOnly(nullptr, 7, "void g()", "cat");
    const QMessageLogContext none;
    EXPECT_EQ(Qsv::stderrLine(full, QStringLiteral("hello")), QByteArray("hello (file.cpp:42, void f())\n"));
    EXPECT_EQ(Qsv::stderrLine(functionOnly, QStringLiteral("hello")), QByteArray("hello (:7, void g())\n"));
    EXPECT_EQ(Qsv::stderrLine(none, QStringLiteral("hello")), QByteArray("hello\n"));
}

TEST(StartupTest, LogFilterRules)
{
    // Has to exist before the first call, because each filter that is applied also logs an info
    // message, compared below.
    MessageCapture capture;
    // Rules come in separated by semicolons and go out one per line, the form setFilterRules()
    // reads.
    EXPECT_EQ(Qsv::applyLogFilter(QStringLiteral("test.one=false;test.two=false")),
              QStringLiteral("test.one=false\ntest.two=false"));
    // A new category object is made for every check. Without a matching rule its debug output is
    // on, so false here shows that the rule took hold.
    EXPECT_FALSE(QLoggingCategory("test.one").isDebugEnabled());
    EXPECT_FALSE(QLoggingCategory("test.two").isDebugEnabled());
    EXPECT_EQ(Qsv::applyLogFilter(QStringLiteral("test.three=false")), QStringLiteral("test.three=false"));
    EXPECT_FALSE(QLoggingCategory("test.three").isDebugEnabled());
    EXPECT_TRUE(QLoggingCategory("test.one").isDebugEnabled()); // replaced, not added
    EXPECT_TRUE(Qsv::applyLogFilter(QString()).isEmpty());      // nothing set, nothing logged
    // The empty text left the earlier rule in force instead of clearing it.
    EXPECT_FALSE(QLoggingCategory("test.three").isDebugEnabled());
    EXPECT_EQ(capture.texts(QtInfoMsg),
              (QStringList{"Using QLoggingCategory::setFilterRules: test.one=false;test.two=false",
                           "Using QLoggingCategory::setFilterRules: test.three=false"}));
    // Filter rules are global to the process, so they are cleared for the tests that follow.
    QLoggingCategory::setFilterRules(QString());
}

TEST(StartupTest, VersionText)
{
    EXPECT_EQ(Qsv::applicationVersionString(QStringLiteral("1.0"), QStringLiteral("abc")),
              QStringLiteral("1.0 (rev abc)"));
    // An empty revision leaves out the bracket altogether.
    EXPECT_EQ(Qsv::applicationVersionString(QStringLiteral("1.0"), QString()), QStringLiteral("1.0"));
}
