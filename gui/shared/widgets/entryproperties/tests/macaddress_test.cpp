// The MAC address editor without a session, offscreen: nothing to complete from and
// nothing to ask, and an empty mask reads as no address.
#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "testsupport/qtprinters.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(MacAddressEditor, WithoutSessionAsksNothing)
{
    Qsv::MacAddressManagerWidget editor(nullptr);
    EXPECT_EQ(editor.completer(), nullptr);
    auto [label, line, button] = editor.getAddressLine();
    EXPECT_EQ(line->text(), QStringLiteral(":::::"));
    EXPECT_EQ(editor.macAddress(), QString());
    editor.setMacAddress(QStringLiteral("00:1a:2b:3c:4d:5e"));
    EXPECT_EQ(editor.macAddress(), QStringLiteral("00:1a:2b:3c:4d:5e"));
    editor.generate(QStringLiteral("Intel"));
    button->click();
    EXPECT_EQ(editor.macAddress(), QStringLiteral("00:1a:2b:3c:4d:5e"));
    // A partial address keeps the mask's colons and drops its blanks.
    line->clear();
    line->setCursorPosition(0);
    QTest::keyClicks(line, QStringLiteral("001A"));
    EXPECT_EQ(editor.macAddress(), QStringLiteral("00:1A::::"));
    editor.setReadOnly(true);
    EXPECT_TRUE(line->isReadOnly());
    EXPECT_TRUE(editor.getVendorLine().second->isReadOnly());
    EXPECT_FALSE(button->isEnabled());
}
