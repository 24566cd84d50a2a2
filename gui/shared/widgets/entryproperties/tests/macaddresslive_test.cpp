// The MAC address editor against the stand-in's "macAddresses" behind the real router:
// which lookups and random addresses it asks for, and which answers it shows.
#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "libqsmclient/platform/macaddressmanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/clientsuite.h"
#include "testsupport/icewire.h"
#include "testsupport/qtprinters.h"
#include "testsupport/waitfor.h"

#include "common/slice/services/macaddressmanager.h"
#include "common/slice/services/macaddressmanagerProxies.h"
#include "rimefold/baseqprx.h"
#include "rimefold/qticestreams.h"

#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using TestSupport::waitFor;

class MacAddressEditorLive : public CorvanelTest::ClientSuite<MacAddressEditorLive>
{
protected:
    void SetUp() override
    {
        ClientSuite::SetUp();
        ASSERT_TRUE(RightsTest::loadAdmin(*live));
        editor = std::make_unique<Qsv::MacAddressManagerWidget>(nullptr);
        address = std::get<1>(editor->getAddressLine());
        vendor = editor->getVendorLine().second;
        editor->show();
        since = live->lastSeq();
    }
    void TearDown() override
    {
        editor.reset();
        live->resetFaults();
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // The string argument of each call of `operation` since the test began.
    QStringList sent(const std::string& operation) const
    {
        QStringList result;
        for (const auto& call : live->calls(since)) {
            if (call.operation == operation && call.objectName == "macAddresses") {
                result << CorvanelTest::decodeEncaps<QString>(live->control()->ice_getCommunicator(), call.params);
            }
        }
        return result;
    }
    // A lookup of this session's own, after everything the editor sent: its answer comes
    // after theirs.
    void roundTrip()
    {
        bool answered = false;
        QsmClient::Session::instance()->macAddressManager()->proxy()->getVendorListAsync(
            [&](QList<QString>) { answered = true; });
        ASSERT_TRUE(waitFor([&] { return answered; })) << "no round trip";
    }

    std::unique_ptr<Qsv::MacAddressManagerWidget> editor;
    QLineEdit* address = nullptr;
    QLineEdit* vendor = nullptr;
    long long since = 0;
};

TEST_F(MacAddressEditorLive, RowsAndEmptyAddress)
{
    EXPECT_EQ(editor->getVendorLine().first->text(), QStringLiteral("Vendor"));
    auto [label, line, button] = editor->getAddressLine();
    EXPECT_EQ(label->text(), QStringLiteral("Mac address"));
    EXPECT_EQ(line->inputMask(), QStringLiteral("HH:HH:HH:HH:HH:HH"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Generate a random MAC address"));
    EXPECT_EQ(vendor->placeholderText(), QStringLiteral("Enter vendor name"));
    EXPECT_EQ(address->text(), QStringLiteral(":::::"));
    EXPECT_EQ(editor->macAddress(), QString());
    ASSERT_TRUE(editor->completer());
    EXPECT_EQ(editor->completer()->caseSensitivity(), Qt::CaseInsensitive);
}

// One lookup per new complete prefix, whatever case it is typed in; the rest of the
// address and an unchanged address send nothing.
TEST_F(MacAddressEditorLive, TypingLooksUpEachNewPrefixOnce)
{
    address->setFocus();
    address->setCursorPosition(0);
    QTest::keyClicks(address, QStringLiteral("001A2B"));
    EXPECT_EQ(editor->macAddress(), QStringLiteral("00:1A:2B:::"));
    QTest::keyClicks(address, QStringLiteral("3C4D5E"));
    EXPECT_EQ(editor->macAddress(), QStringLiteral("00:1A:2B:3C:4D:5E"));
    roundTrip();
    EXPECT_EQ(sent("getVendorFromPrefix"), QStringList{QStringLiteral("00:1A:2B")});

    address->clear();
    address->setCursorPosition(0);
    QTest::keyClicks(address, QStringLiteral("001a2b3c4d5e"));
    roundTrip();
    EXPECT_EQ(sent("getVendorFromPrefix"), QStringList({QStringLiteral("00:1A:2B"), QStringLiteral("00:1a:2b")}));

    editor->setMacAddress(QStringLiteral("52:54:00:12:34:56"));
    editor->setMacAddress(QStringLiteral("52:54:00:12:34:56"));
    ASSERT_TRUE(waitFor([&] { return vendor->text() == QStringLiteral("QEMU/KVM"); })) << vendor->text().toStdString();
    EXPECT_EQ(sent("getVendorFromPrefix").size(), 3);
}

// The button asks for the typed vendor (none: an empty name); a listed completion asks
// for its vendor; the answer becomes the address and its vendor is looked up.
TEST_F(MacAddressEditorLive, RandomAddressesForTheVendor)
{
    editor->getAddressLine();
    std::get<2>(editor->getAddressLine())->click();
    ASSERT_TRUE(waitFor([&] { return !editor->macAddress().isEmpty(); })) << "no address";
    EXPECT_EQ(sent("generateRandomAddress"), QStringList{QString()});

    ASSERT_TRUE(editor->completer());
    Q_EMIT editor->completer()->activated(QStringLiteral("VirtualBox"));
    ASSERT_TRUE(waitFor([&] { return editor->macAddress().startsWith(QStringLiteral("08:00:27")); }))
        << editor->macAddress().toStdString();
    ASSERT_TRUE(waitFor([&] { return vendor->text() == QStringLiteral("VirtualBox"); }));
    // A name the list lacks asks for nothing.
    Q_EMIT editor->completer()->activated(QStringLiteral("virtualbox"));
    roundTrip();
    EXPECT_EQ(sent("generateRandomAddress"), QStringList({QString(), QStringLiteral("VirtualBox")}));
}

// An answer to an older request never replaces a newer one's.
TEST_F(MacAddressEditorLive, LateAnswerLosesToTheNewerOne)
{
    live->addFault("macAddresses", "generateRandomAddress", StandinControl::FaultKind::Delay, 1, 1000);
    QSignalSpy changes(address, &QLineEdit::textChanged);
    editor->generate(QString());
    editor->generate(QString());
    ASSERT_TRUE(waitFor([&] { return changes.count() == 1; })) << "no answer";
    const QString second = editor->macAddress();
    EXPECT_FALSE(second.isEmpty());
    // A round trip delayed longer than the first answer: it comes after that one.
    live->addFault("macAddresses", "getVendorList", StandinControl::FaultKind::Delay, 1, 1500);
    roundTrip();
    EXPECT_EQ(sent("generateRandomAddress").size(), 2);
    EXPECT_EQ(editor->macAddress(), second);
}

TEST_F(MacAddressEditorLive, FailedRequestChangesNothing)
{
    live->addFault("macAddresses", "generateRandomAddress", StandinControl::FaultKind::Fail, 1, 0,
                   "::Ice::UnknownException");
    editor->generate(QStringLiteral("Intel"));
    roundTrip();
    EXPECT_EQ(sent("generateRandomAddress"), QStringList{QStringLiteral("Intel")});
    EXPECT_EQ(editor->macAddress(), QString());
}

TEST_F(MacAddressEditorLive, ReadOnlyRefusesTypingAndGenerating)
{
    editor->setReadOnly(true);
    auto* button = std::get<2>(editor->getAddressLine());
    EXPECT_FALSE(button->isEnabled());
    address->setCursorPosition(0);
    QTest::keyClicks(address, QStringLiteral("001A2B"));
    QTest::keyClicks(vendor, QStringLiteral("Intel"));
    EXPECT_EQ(editor->macAddress(), QString());
    EXPECT_TRUE(vendor->text().isEmpty());
    editor->setReadOnly(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(address->isReadOnly());
    EXPECT_FALSE(vendor->isReadOnly());
    roundTrip();
    EXPECT_TRUE(sent("getVendorFromPrefix").isEmpty());
}

} // namespace
