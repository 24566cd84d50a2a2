// Pictures to look at, taken from real windows on Xvfb: every bundled picture in a
// grid, the status bar, and the common widgets.
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/corvanelstatusbar.h"
#include "gui/shared/widgets/common/spoilerwidget.h"

#include <QDirIterator>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <gtest/gtest.h>

using namespace Qsv;

// Puts real widgets on the test display, waits until the window is exposed and then saves a
// screenshot for a person to look at. The checks themselves are narrow: the display is real, no
// bundled picture loads as a null pixmap, and each screenshot call returns a non-empty result. How
// the widgets look is left to whoever opens the images.
TEST(ScreensTest, RunsOnARealDisplay)
{
    EXPECT_TRUE(Qsv::Test::onRealDisplay()) << "run through the test command (scripts/on-xvfb)";
}

TEST(ScreensTest, GridOfEveryBundledPicture)
{
    QWidget grid;
    grid.setWindowTitle(QStringLiteral("Bundled pictures"));
    auto* layout = new QGridLayout(&grid);
    QStringList paths;
    for (const char* root : {":/icons", ":/graphics", ":/images"}) {
        QDirIterator it(QString::fromLatin1(root), QDirIterator::Subdirectories);
        while (it.hasNext()) {
            paths << it.next();
        }
    }
    // QDirIterator promises no order, so sorting keeps each picture in the same cell from run to
    // run.
    paths.sort();
    // A lower bound, so adding pictures passes while losing some from the resources stops the test
    // here.
    ASSERT_GE(paths.size(), 119);
    int index = 0;
    for (const QString& path : qAsConst(paths)) {
        // Created without a parent: addWidget below hands the cell to grid, which deletes it
        // together with its labels when the test ends.
        auto* cell = new QWidget;
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(2, 2, 2, 2);
        auto* picture = new QLabel;
        // ".svgh" through the icon engine, the rest through the pixmap cache.
        const QPixmap pixmap = path.endsWith(QLatin1String(".svgh")) ? QIcon(path).pixmap(32, 32)
                                                                     : getCachedPixmap(path);
        EXPECT_FALSE(pixmap.isNull()) << path.toStdString();
        // Only tall pictures are scaled: 200x96 becomes 100x48, while a 32 pixel icon keeps its
        // size.
        picture->setPixmap(pixmap.height() > 48 ? pixmap.scaledToHeight(48, Qt::SmoothTransformation) : pixmap);
        picture->setAlignment(Qt::AlignCenter);
        auto* name = new QLabel(path.section(QLatin1Char('/'), -1));
        name->setStyleSheet(QStringLiteral("font-size: 8px"));
        name->setAlignment(Qt::AlignCenter);
        column->addWidget(picture);
        column->addWidget(name);
        // Twelve to a row: index 13 lands in row 1, column 1.
        layout->addWidget(cell, index / 12, index % 12);
        ++index;
    }
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&grid, QStringLiteral("icons_grid")).isEmpty());
}

TEST(ScreensTest, StatusBarAndLineEdits)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* filter = new FilterLineEdit;
    filter->setPlaceholderText(QStringLiteral("Filter these resources..."));
    auto* warning = new WarningLineEdit;
    warning->setText(QStringLiteral("snapshot-1"));
    warning->setButtonVisible(true);
    auto* spoiler = new SpoilerWidget;
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Machine type")));
    row->addWidget(new QLineEdit(QStringLiteral("q35")));
    spoiler->scrollAreaLayout()->addLayout(row);
    auto* bar = new CorvanelStatusBar;
    layout->addWidget(filter);
    layout->addWidget(warning);
    layout->addWidget(spoiler);
    layout->addStretch();
    layout->addWidget(bar);
    window.resize(700, 260);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Clicked once the window is up and before the screenshot, so the picture shows the spoiler
    // after its toggle.
    spoiler->toggleButton()->click();
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&window, QStringLiteral("common_widgets")).isEmpty());
}
