// The domain and Wi-Fi pages offscreen: network cards (renumbering, MAC check, limit,
// boot order follows), Wi-Fi (channels, passphrase rules, the secret under "NONE"),
// motherboard memory and CPU rules, boot order, and the clock.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/spoilerwidget.h"
#include "gui/shared/widgets/entryproperties/bootpage.h"
#include "gui/shared/widgets/entryproperties/macaddressmanagerwidget.h"
#include "gui/shared/widgets/entryproperties/motherboardpage.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "gui/shared/widgets/entryproperties/tests/pagepass.h"
#include "gui/shared/widgets/entryproperties/timepage.h"
#include "gui/shared/widgets/entryproperties/wifiappage.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/wifiapentry.h"
#include "testsupport/qtprinters.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/machineentry.h"
#include "common/slice/entries/switchentryproperties.h"
#include "common/slice/entries/wifiapentry.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Qsv::Test::pagePass;

// The page's caption labelled `text` (plain text), or null.
QLabel* captionOf(QWidget& page, const QString& text)
{
    // The search covers nested widgets too and compares the whole text, case included, so "Kernel:
    // " has to be passed with its colon and trailing blank. If two captions share a text, the
    // first one found is returned.
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text() == text)
            return label;
    return nullptr;
}

// The memory unit selector: the combo box offering MiB and GiB.
QComboBox* unitBoxOf(QWidget& page)
{
    // The selector is recognised by its content, as the architecture box on the same page lists
    // other items. Since MiB is item 0, callers may read index 0 as MiB and index 1 as GiB.
    for (QComboBox* box : page.findChildren<QComboBox*>())
        if (box->count() == 2 && box->itemText(0) == QStringLiteral("MiB"))
            return box;
    return nullptr;
}

// Reaches an input field through the caption whose buddy it is, so the tests need no object names.
// The result is null when the caption is absent, when it has no buddy, or when the buddy is not a
// T, because qobject_cast then refuses it.
template<class T>
T* buddyOf(QWidget& page, const QString& caption)
{
    QLabel* label = captionOf(page, caption);
    return label ? qobject_cast<T*>(label->buddy()) : nullptr;
}

// Builds one card for a slice's netcard map. Callers give the index the same value as the map key.
// The model is one of the two that DomainFixture offers, so it shows up as an ordinary choice
// unless a test replaces it.
Qsm::Netcard netcard(qlonglong index, const QString& mac, const QString& name, const QString& text = QString())
{
    Qsm::Netcard card;
    card.index = index;
    card.macAddress = mac;
    card.name = name;
    card.text = text;
    card.model = QStringLiteral("virtio");
    return card;
}

// Builds a hard disk or a CD-ROM: both are a Qsm::Disk, told apart by `device` and by the slice
// list the test puts them in. The type is "file" until a test overwrites it, as the wizard test
// does with "upload".
Qsm::Disk drive(const QString& device, const QString& target, const QString& source)
{
    Qsm::Disk disk;
    disk.type = QStringLiteral("file");
    disk.device = device;
    disk.target = target;
    disk.source = source;
    return disk;
}

// A machine entry together with the descriptor its pages take their limits and choices from. The
// entry works on `slice` itself, so a test can change the slice between two pages and can read
// there what a pass stored. It is declared before the pages in each test, so it outlives them.
struct DomainFixture
{
    explicit DomainFixture(const QString& type)
    {
        slice = std::make_shared<Qsm::DomainEntry>();
        slice->shortName = QStringLiteral("vm");
        slice->type = type;
        // Memory is counted in KiB: 1048576 is 1024 * 1024, which is 1 GiB.
        slice->memory = 1048576;
        slice->vCpu = 1;
        // `owner` becomes the entry's QObject parent and deletes it along with the fixture, so
        // tests must not delete `entry` themselves.
        entry = new QsmClient::DomainEntry(slice, &owner);
        properties = std::make_shared<Qsm::DomainEntryProperties>();
        properties->archs = {QStringLiteral("x86_64"), QStringLiteral("i686")};
        properties->netcardModels = {QStringLiteral("virtio"), QStringLiteral("e1000")};
        // The card limit test relies on this number: it stores seven cards and adds the eighth
        // through the page.
        properties->netcardMaxCount = 8;
        properties->consoleMaxCount = 4;
        // Also in KiB: 268435456 / 1024 is 262144 MiB, or 256 GiB. The motherboard tests expect
        // 262144 as the upper end of the memory field in MiB, and the refusal sentences quote it.
        properties->memoryMax = 268435456;
    }
    QObject owner;
    std::shared_ptr<Qsm::DomainEntry> slice;
    QsmClient::DomainEntry* entry;
    std::shared_ptr<Qsm::DomainEntryProperties> properties;
};

// The address check has to match the whole string, with no trimming, and accept digits in either
// case.
TEST(NetworkPage, MacPatternIsAnchored)
{
    for (const char* good : {"00:1a:2B:3c:4D:5e", "ff:FF:00:00:00:01"})
        EXPECT_TRUE(Qsv::NetworkSubPage::isValidMacAddress(QString::fromLatin1(good))) << good;
    // The strings vary the separators, the number of pairs, the blanks around the address and one
    // digit. The one ending in a line feed matters most: in a Perl-style pattern `$` also matches
    // just before a final line feed, so ending the pattern with `$` would let it through.
    for (const char* bad : {"00-1a-2B-3c-4D-5e", "001a2B3c4D5e", "00:1a:2B:3c:4D", "00:1a:2B:3c:4D:5e:6f",
                            " 00:1a:2B:3c:4D:5e", "00:1a:2B:3c:4D:5e ", "00:1a:2B:3c:4D:5e\n", "", "00:1a:2B:3c:4D:5g"})
        EXPECT_FALSE(Qsv::NetworkSubPage::isValidMacAddress(QString::fromLatin1(bad))) << bad;
}

// Cards are named after their tab position when the page is stored, and the boot order, which
// refers to cards by name, has to be translated from the old names to the new ones in the same
// pass.
TEST(NetworkPage, RenumbersCardsAndTheBootOrderFollows)
{
    DomainFixture domain(QStringLiteral("kvm"));
    // The keys have gaps and the names do not follow them, so renumbering has something to do. The
    // texts "a", "b" and "c" are not renumbered and show afterwards which card ended up where.
    domain.slice->netcards = {{3, netcard(3, QStringLiteral("52:54:00:00:00:03"), QStringLiteral("eth3"), "a")},
                              {7, netcard(7, QStringLiteral("52:54:00:00:00:07"), QStringLiteral("eth1"), "b")},
                              {9, netcard(9, QStringLiteral("52:54:00:00:00:09"), QStringLiteral("lan"), "c")}};
    domain.slice->bootOrder = {QStringLiteral("eth1"), QStringLiteral("vda")};
    Qsv::NetworkPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    Qsv::SubPageContainer* tabs = page.container();
    ASSERT_EQ(tabs->count(), 3);
    // The tabs already carry the names to come, not the stored ones: the card stored as eth3 under
    // key 3 is shown as eth0, the one stored as "lan" as eth2.
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("eth0"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("eth2"));
    // The card named eth1 (second tab) goes first: it becomes eth0, and so does the boot order.
    tabs->tabBar()->moveTab(1, 0);
    // pagePass reports Changed, Unchanged or Invalid. After Changed the tests expect to find the
    // page's values in the entry.
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    const auto cards = domain.entry->getNetcardMap();
    ASSERT_EQ(cards.keys(), QList<qlonglong>({0, 1, 2}));
    QStringList names;
    QStringList texts;
    for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
        // The index inside the card repeats its map key, so renumbering has to rewrite both: card
        // "b" goes from 7 to 0 in the map and in its own field.
        EXPECT_EQ(it.value().index, it.key());
        names << it.value().name;
        texts << it.value().text;
    }
    EXPECT_EQ(names, QStringList({"eth0", "eth1", "eth2"}));
    // "b" was moved to the front, "a" slid to second place and "c" stayed last, so the cards
    // themselves moved and not merely their names.
    EXPECT_EQ(texts, QStringList({"b", "a", "c"}));
    EXPECT_EQ(domain.entry->getBootOrder(), QStringList({"eth0", "vda"}));

    // A closed card leaves the boot order; the others keep their new names.
    domain.slice->bootOrder = {QStringLiteral("eth2"), QStringLiteral("eth0")};
    Qsv::NetworkPage again(domain.entry, domain.properties, {}, false, false, nullptr);
    // Emitting the tab widget's signal stands for a click on the close button of the first tab,
    // the card now called eth0.
    Q_EMIT again.container()->tabCloseRequested(0);
    EXPECT_EQ(pagePass(again), QsmClient::Changed);
    // Of the order eth2, eth0 the closed eth0 is dropped, although another card now takes over
    // that name. The old eth2 becomes eth1 and must be renamed once: applying eth2 to eth1 and
    // then eth1 to eth0 in turn would give eth0.
    EXPECT_EQ(domain.entry->getBootOrder(), QStringList({"eth1"}));
}

// Covers both ends of adding a card: the button disappears at the descriptor's limit, and a new
// card without an address blocks the pass until it gets one.
TEST(NetworkPage, RefusesABadAddressAndStopsAtTheCardLimit)
{
    DomainFixture domain(QStringLiteral("kvm"));
    // Seven cards, keys 0 to 6, leave room for one more under the limit of 8. The key also ends
    // each address, which keeps the addresses distinct.
    for (qlonglong key = 0; key < 7; ++key)
        domain.slice->netcards.insert(
            key, netcard(key, QStringLiteral("52:54:00:00:00:0%1").arg(key), QStringLiteral("eth%1").arg(key)));
    Qsv::NetworkPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    Qsv::SubPageContainer* tabs = page.container();
    ASSERT_NE(tabs->addButton(), nullptr);
    tabs->addButton()->click(); // the eighth card: the last one allowed
    EXPECT_EQ(tabs->subPageCount(), 8);
    // The page is not shown in this test, so isVisible() would be false in either case.
    // isVisibleTo() tells whether the button would be seen if the container were shown.
    EXPECT_FALSE(tabs->addButton()->isVisibleTo(tabs));

    // The new card has no address (no master here): refused, red, its tab current.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(pagePass(page), QsmClient::Invalid);
    // The first tab was made current just before the pass, so index 7 proves that the pass itself
    // brought the refused card to the front.
    EXPECT_EQ(tabs->currentIndex(), 7);
    auto* sub = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(7));
    ASSERT_NE(sub, nullptr);
    QLabel* macLabel = std::get<0>(sub->macAddressWidget()->getAddressLine());
    EXPECT_EQ(macLabel->styleSheet(), QStringLiteral("color: red;"));
    // Filling in the address is enough: the next pass checks the cards again, takes the red off
    // the caption and stores the eight of them.
    sub->macAddressWidget()->setMacAddress(QStringLiteral("00:1a:2B:3c:4D:5e"));
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(macLabel->styleSheet(), QString());
    EXPECT_EQ(domain.entry->getNetcardMap().size(), 8);
}

// A refused MAC address says on the card's tab what is wrong and how to write one; a
// corrected one clears the line at the next pass.
TEST(NetworkPage, ARefusedAddressSaysWhatIsWrongAndWhatToType)
{
    DomainFixture domain(QStringLiteral("kvm"));
    domain.slice->netcards.insert(0, netcard(0, QStringLiteral("52:54:00:00:00:01"), QStringLiteral("eth0")));
    Qsv::NetworkPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    page.resize(520, 480);
    page.show();
    // Needed for the isVisible() checks below, since a child widget counts as visible only while
    // its window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page)) << "the network page was not shown";
    auto* sub = qobject_cast<Qsv::NetworkSubPage*>(page.container()->widget(0));
    ASSERT_NE(sub, nullptr);
    QLineEdit* line = std::get<1>(sub->macAddressWidget()->getAddressLine());
    // Each case gives the keys to type and the full sentence expected on the card's tab. An empty
    // field and a half-filled one get different sentences, although an input mask leaves its
    // colons in the text in both.
    const struct
    {
        const char* what;
        QString typed;
        QString said;
    } cases[] = {
        {"empty", QString(),
         "The MAC address is empty: type one as six pairs of hexadecimal digits (52:54:00:12:34:56) or make one "
         "with the button beside it."},
        {"cut short", QStringLiteral("52:54:00:1"),
         "The MAC address is not complete: type six pairs of hexadecimal digits separated by colons, as "
         "52:54:00:12:34:56."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line->setFocus();
        line->selectAll();
        // Deleting the selection blanks the digits while the mask's colons stay. With no keys
        // typed afterwards, this is the "empty" case.
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, c.typed);
        EXPECT_EQ(pagePass(page), QsmClient::Invalid);
        // The label is looked up after the pass that is to fill it, on the card's own widget and
        // not on the whole page, since the sentence belongs on that card's tab.
        auto* said = sub->findChild<QLabel*>(QStringLiteral("refusedLabel"));
        ASSERT_NE(said, nullptr) << "nothing says why";
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(said), c.said);
    }
    Qsv::Test::saveScreenshot(&page, QStringLiteral("network-page-refused-mac"));
    line->setText(QStringLiteral("52:54:00:12:34:56"));
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    // The label remains in place and is merely hidden once the address is accepted, so it can
    // still be found here.
    EXPECT_FALSE(sub->findChild<QLabel*>(QStringLiteral("refusedLabel"))->isVisible());
    EXPECT_EQ(domain.entry->getNetcardMap().value(0).macAddress, QStringLiteral("52:54:00:12:34:56"));
}

// A card given an address another card of the machine or of its topology has (in any
// case), a group address or all zeros is refused on its own tab with a sentence, its address red, and nothing is
// stored; a fresh address is taken at the next pass.
TEST(NetworkPage, RefusesAnAddressTwoCardsShareOrNoCardMayHave)
{
    // Checks the addresses against each other, against the rest of the topology, and for being
    // usable by a card at all. The well-formed strings typed here pass the pattern test, so these
    // are rules on top of it.
    DomainFixture domain(QStringLiteral("kvm"));
    // eth1's address ends in a capital 0A so that a later case can type 0a: a comparison that
    // minds case would miss that duplicate.
    domain.slice->netcards = {{0, netcard(0, QStringLiteral("52:54:00:00:00:01"), QStringLiteral("eth0"))},
                              {1, netcard(1, QStringLiteral("52:54:00:00:00:0A"), QStringLiteral("eth1"))},
                              {2, netcard(2, QStringLiteral("52:54:00:00:00:03"), QStringLiteral("eth2"))}};
    // A copy from before the page exists. It serves both to prove that a refused pass stored
    // nothing and to put the addresses back between cases.
    const auto stored = domain.entry->getNetcardMap();
    // As the opener of a topology's machine gives them: the other machines' cards.
    domain.entry->setProperty("topologyCardAddresses",
                              QVariantHash{{QStringLiteral("52:54:00:00:01:01"), QStringLiteral("lab-pc2's eth0")}});
    Qsv::NetworkPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    page.resize(520, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page)) << "the network page was not shown";
    Qsv::SubPageContainer* tabs = page.container();
    // `card` is both the tab index and the map key, as the cards are stored under 0 to 2. A group
    // address is told by the lowest bit of the first pair: 01 is odd and refused, 52 is even. All
    // zeros is even too, hence its own rule and sentence. The sentences write addresses in
    // capitals, however they were typed.
    const struct
    {
        const char* what;
        int card;
        QString typed;
        QString said;
    } cases[] = {
        {"eth0's address on eth1", 1, QStringLiteral("52:54:00:00:00:01"),
         "eth1 has the MAC address of eth0 (52:54:00:00:00:01): each card of a machine needs its own address."},
        {"eth1's address on eth2, in lower case", 2, QStringLiteral("52:54:00:00:00:0a"),
         "eth2 has the MAC address of eth1 (52:54:00:00:00:0A): each card of a machine needs its own address."},
        {"a group address", 2, QStringLiteral("01:00:5e:00:00:fb"),
         "The MAC address 01:00:5E:00:00:FB of eth2 is a group (multicast) address, which no card may have: its "
         "first pair must be even, as 52:54:00:12:34:56."},
        {"all zeros", 2, QStringLiteral("00:00:00:00:00:00"),
         "The MAC address of eth2 is all zeros, which is no card's address: draw one with the button beside it, or "
         "type one as 52:54:00:12:34:56."},
        {"another machine's address", 1, QStringLiteral("52:54:00:00:01:01"),
         "eth1 has the MAC address of lab-pc2's eth0 (52:54:00:00:01:01), in the same topology: each card of a "
         "topology needs its own address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* sub = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(c.card));
        ASSERT_NE(sub, nullptr);
        QLineEdit* line = std::get<1>(sub->macAddressWidget()->getAddressLine());
        // Leaving the first tab current makes the tab check below meaningful, as the refused cards
        // are 1 and 2. The keys still arrive, because QTest sends them to the line edit itself.
        tabs->setCurrentIndex(0);
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, c.typed);
        EXPECT_EQ(pagePass(page), QsmClient::Invalid);
        EXPECT_EQ(tabs->currentIndex(), c.card) << "the refused card's tab is not shown";
        auto* said = sub->findChild<QLabel*>(QStringLiteral("refusedLabel"));
        ASSERT_NE(said, nullptr) << "nothing says why";
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(Qsv::Test::shownText(said), c.said);
        EXPECT_EQ(std::get<0>(sub->macAddressWidget()->getAddressLine())->styleSheet(), QStringLiteral("color: red;"));
        // Comparing the whole map also shows that the cards with good addresses are not stored
        // ahead of the refused one.
        EXPECT_EQ(domain.entry->getNetcardMap(), stored) << "a refused pass stored the cards";
        if (c.card == 1)
            Qsv::Test::saveScreenshot(&page, QStringLiteral("network-page-shared-mac"));
        // Puts the stored address back so that the next case has a single fault on the page. Case
        // two, for example, needs eth1 to hold 52:54:00:00:00:0A again.
        line->setText(stored.value(c.card).macAddress);
    }
    // With the addresses back to what is stored, the pass finds no difference, so the refused
    // attempts left nothing behind in the page either.
    EXPECT_EQ(pagePass(page), QsmClient::Unchanged);
    auto* sub = qobject_cast<Qsv::NetworkSubPage*>(tabs->widget(2));
    EXPECT_FALSE(sub->findChild<QLabel*>(QStringLiteral("refusedLabel"))->isVisible());
}

// One page is taken through a series of states, and the steps build on each other: the key stored
// at the start, then WEP, then no authentication, then refused names and addresses. The order
// matters when adding a check.
TEST(WifiAPPage, ChannelsPassphraseRulesAndTheSecretUnderNone)
{
    QObject owner;
    auto slice = std::make_shared<Qsm::WifiAPEntry>();
    slice->shortName = QStringLiteral("ap");
    slice->ssid = QStringLiteral("office");
    slice->macAddress = QStringLiteral("52:54:00:20:00:01");
    slice->channel = 6;
    slice->authentificationType = Qsm::AuthTypeEnum::WPA2;
    // The letter a is a hexadecimal digit, so this is a key of 64 digits, or 256 bits, and not a
    // passphrase, which WPA2 limits to 63 characters.
    slice->password = QString(64, QLatin1Char('a'));
    auto* ap = new QsmClient::WifiAPEntry(slice, &owner);
    Qsv::WifiAPPage page(ap, nullptr, {}, false, false, nullptr);
    // The page has to be shown before the visibility checks under "NONE", which would otherwise
    // pass for hidden and shown widgets alike.
    page.show();

    QStringList expected;
    // Channel n is centred on 2407 + 5n MHz. The leading "2." is fixed text, so 407 + 5n gives the
    // three digits after it: 412 for channel 1 and 462 for channel 11.
    for (int n = 1; n <= 11; ++n)
        expected << QStringLiteral("%1 : 2.%2 GHz").arg(n).arg(407 + 5 * n);
    // Two literal values keep the formula above honest, since the expected list is computed and
    // not written out.
    EXPECT_EQ(expected.first(), QStringLiteral("1 : 2.412 GHz"));
    EXPECT_EQ(expected.last(), QStringLiteral("11 : 2.462 GHz"));
    EXPECT_EQ(Qsv::WifiAPPage::channelNames(), expected);
    auto* channel = buddyOf<QComboBox>(page, QStringLiteral("Channel"));
    ASSERT_NE(channel, nullptr);
    // The list starts at channel 1, so the stored channel 6 is at index 5.
    EXPECT_EQ(channel->currentIndex(), 5);

    // A stored 64-digit key opens with "Hexa" ticked and passes untouched.
    auto* hexa = buddyOf<QCheckBox>(page, QStringLiteral("Hexa"));
    ASSERT_NE(hexa, nullptr);
    EXPECT_TRUE(hexa->isChecked());
    EXPECT_EQ(pagePass(page), QsmClient::Unchanged);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&page, QStringLiteral("wifi-wpa2")).isEmpty());

    auto* type = buddyOf<QComboBox>(page, QStringLiteral("Authentication type"));
    // The passphrase field is picked by its hidden echo mode. The last line edit serves as a
    // starting value so that the pointer is valid before the loop.
    auto* passphrase = page.findChildren<QLineEdit*>().last();
    for (QLineEdit* edit : page.findChildren<QLineEdit*>())
        if (edit->echoMode() == QLineEdit::Password)
            passphrase = edit;
    // The hint is found by its wording, which changes with "Hexa". The search works here because
    // the box is still ticked; once it is unticked the hint speaks of characters and this text
    // would not match.
    QLabel* hint = nullptr;
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("hexadecimal digits")))
            hint = label;
    ASSERT_TRUE(type && hint);
    type->setCurrentText(QStringLiteral("WEP"));
    // Ten digits fit WEP's shortest key, so "Hexa" stays ticked. Two digits make one byte, which
    // is why the digit counts 10, 26 and 32 are twice the character counts 5, 13 and 16 expected
    // further down.
    passphrase->setText(QStringLiteral("0123456789"));
    EXPECT_TRUE(hexa->isChecked());
    EXPECT_EQ(hint->text(), QStringLiteral("10, 26 or 32 hexadecimal digits"));
    // The length is the same but z is not a hexadecimal digit, so the page itself takes the tick
    // off "Hexa" and rewrites the hint. Nothing in the test clicks the box.
    passphrase->setText(QStringLiteral("012345678z"));
    EXPECT_FALSE(hexa->isChecked());
    EXPECT_EQ(hint->text(), QStringLiteral("5, 13 or 16 characters"));

    // "NONE": the five password widgets hide and a typed secret is not stored.
    type->setCurrentText(QStringLiteral("NONE"));
    EXPECT_FALSE(passphrase->isVisible());
    EXPECT_FALSE(hexa->isVisible());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_FALSE(captionOf(page, QStringLiteral("Password"))->isVisible());
    EXPECT_TRUE(captionOf(page, QStringLiteral("SSID"))->isVisible());
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&page, QStringLiteral("wifi-none")).isEmpty());
    passphrase->setText(QStringLiteral("typed secret"));
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    // Neither the typed text nor the 64-digit key stored at the start may survive the switch to
    // "NONE".
    EXPECT_EQ(slice->password, QString());
    EXPECT_EQ(slice->authentificationType, Qsm::AuthTypeEnum::NONE);

    // Refused SSIDs and addresses mark their rows and keep the page.
    auto* ssid = buddyOf<QLineEdit>(page, QStringLiteral("SSID"));
    // The first name has 33 characters, one more than the 32 bytes an SSID can hold. The second is
    // well within that length and is refused for its content.
    for (const QString& bad : {QString(33, QLatin1Char('s')), QStringLiteral("#x")}) {
        ssid->setText(bad);
        EXPECT_EQ(pagePass(page), QsmClient::Invalid) << bad.toStdString();
        EXPECT_EQ(captionOf(page, QStringLiteral("SSID"))->styleSheet(), QStringLiteral("color: darkred;"));
    }
    // A valid name again, so that the next refusal can come from the address alone.
    ssid->setText(QStringLiteral("office"));
    QLineEdit* mac = std::get<1>(page.findChild<Qsv::MacAddressManagerWidget*>()->getAddressLine());
    mac->clear();
    EXPECT_EQ(pagePass(page), QsmClient::Invalid);
    // A refused address leaves the stored one as it was.
    EXPECT_EQ(slice->macAddress, QStringLiteral("52:54:00:20:00:01"));
    // The refused address marks its own caption, as the page's other fields do.
    EXPECT_EQ(std::get<0>(page.findChild<Qsv::MacAddressManagerWidget*>()->getAddressLine())->styleSheet(),
              QStringLiteral("color: darkred;"));

    // Read-only: the address rows too.
    Qsv::WifiAPPage readOnly(ap, nullptr, Qsv::ReadOnly, false, false, nullptr);
    EXPECT_TRUE(std::get<1>(readOnly.findChild<Qsv::MacAddressManagerWidget*>()->getAddressLine())->isReadOnly());
    EXPECT_FALSE(std::get<2>(readOnly.findChild<Qsv::MacAddressManagerWidget*>()->getAddressLine())->isEnabled());
}

// One stored size and how the page should show it. `kib` is what the entry holds; `shown` is the
// number in the spin box, at most two decimals, in the unit named by `unit`.
struct MemoryCase
{
    const char* name;
    int kib;
    const char* unit;
    double shown;
};

class MotherboardMemory : public ::testing::TestWithParam<MemoryCase>
{};

// Opening the page and passing it must not alter the size, even where the display rounds it.
TEST_P(MotherboardMemory, ShowsAReadableSizeAndKeepsItUntouched)
{
    const MemoryCase& c = GetParam();
    DomainFixture domain(QStringLiteral("kvm"));
    domain.slice->memory = c.kib;
    Qsv::MotherBoardPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    auto* spin = buddyOf<QDoubleSpinBox>(page, QStringLiteral("Memory"));
    ASSERT_NE(spin, nullptr);
    EXPECT_DOUBLE_EQ(spin->value(), c.shown);
    auto* unit = unitBoxOf(page);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->currentText(), QString::fromLatin1(c.unit));
    // The entry keeps its memory as an int of KiB. The largest number the field accepts, turned
    // back into KiB, has to fit that int: a factor of 1024 for MiB, 1048576 for GiB.
    EXPECT_LE(spin->maximum() * (unit->currentIndex() == 0 ? 1024.0 : 1048576.0), double(INT_MAX));
    // The rounded number must not be written back. 1000000 KiB shows as 976.56 MiB, and 976.56 *
    // 1024 is 999997.44, so storing the display would lose about 3 KiB without any edit.
    EXPECT_EQ(pagePass(page), QsmClient::Unchanged);
    EXPECT_EQ(domain.entry->getMemory(), c.kib);
}

// Half a GiB stays in MiB, while 1 and 1.5 GiB are shown in GiB. 1000000 / 1024 is 976.5625, cut
// to 976.56, and 1000 KiB is 0.98 MiB. The last case is 512 GiB, above the descriptor's 256: the
// field must widen its range and not clamp the stored size.
INSTANTIATE_TEST_SUITE_P(MotherBoardPage, MotherboardMemory,
                         ::testing::Values(MemoryCase{"halfGiB", 524288, "MiB", 512},
                                           MemoryCase{"oneGiB", 1048576, "GiB", 1},
                                           MemoryCase{"oneAndAHalfGiB", 1572864, "GiB", 1.5},
                                           MemoryCase{"notTwoDecimals", 1000000, "MiB", 976.56},
                                           MemoryCase{"belowOneMiB", 1000, "MiB", 0.98},
                                           MemoryCase{"aboveTheDescriptor", 536870912, "GiB", 512}),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

// Uses a "qemu" machine, for which the CPU options are fixed by the page, and gives it values
// outside the usual choices to see which are kept and which are forced.
TEST(MotherBoardPage, UnitChangeCpuRulesAndKeptValues)
{
    DomainFixture domain(QStringLiteral("qemu"));
    domain.slice->memory = 2097152;
    domain.slice->vCpu = 64;
    domain.slice->vt = true;
    domain.slice->mimicCPU = false;
    domain.slice->hyperVEnlightenments = true;
    // The fixture's descriptor lists x86_64 and i686, so this architecture is not on offer and has
    // to be preserved by the page.
    domain.slice->operatingSystem.arch = QStringLiteral("sparc");
    Qsv::MotherBoardPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    page.findChild<Qsv::SpoilerWidget*>()->toggleButton()->click(); // the advanced area open
    page.resize(520, 640);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&page, QStringLiteral("machine-motherboard")).isEmpty());
    auto* spin = buddyOf<QDoubleSpinBox>(page, QStringLiteral("Memory"));
    auto* unit = unitBoxOf(page);
    ASSERT_NE(unit, nullptr);
    EXPECT_DOUBLE_EQ(spin->value(), 2);
    // The unlisted architecture shows, greyed, after the offered ones.
    auto* arch = buddyOf<QComboBox>(page, QStringLiteral("Architecture: "));
    ASSERT_NE(arch, nullptr);
    EXPECT_EQ(arch->currentIndex(), arch->count() - 1);
    EXPECT_TRUE(Qsv::Test::paintsText(arch, QStringLiteral("sparc")));
    // Changing the unit keeps the number and so changes the size: 2 GiB becomes 2 MiB. That is the
    // edit the pass below stores as 2048 KiB.
    unit->setCurrentText(QStringLiteral("MiB"));
    EXPECT_DOUBLE_EQ(spin->value(), 2);
    // 128 kiB in MiB, as two decimals hold it.
    EXPECT_NEAR(spin->minimum(), 0.125, 0.006);
    EXPECT_DOUBLE_EQ(spin->maximum(), 262144);

    auto* mimic = buddyOf<QCheckBox>(page, QStringLiteral("Mimic node CPU"));
    auto* hyperV = buddyOf<QCheckBox>(page, QStringLiteral("HyperV enlightenments"));
    ASSERT_TRUE(mimic && hyperV);
    // Ticked although the entry says false, and locked: for this machine type the page decides the
    // value, and the pass writes true to the entry.
    EXPECT_TRUE(mimic->isChecked());
    EXPECT_FALSE(mimic->isEnabled());
    EXPECT_FALSE(hyperV->isEnabled());
    EXPECT_EQ(mimic->toolTip(),
              QStringLiteral("Tells the hypervisor to attempt to mimic its host CPU. Note that this might cause "
                             "software licence issues when migrating machines across platforms if there is "
                             "software that checks for hardware changes on the machine"));

    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(domain.entry->getMemory(), 2048);
    // 64 processors and `vt` come through as stored, in contrast to the HyperV option, which the
    // page has disabled and which the pass turns from true to false.
    EXPECT_EQ(domain.entry->getVCpu(), 64);
    EXPECT_TRUE(domain.entry->getMimicCPU());
    EXPECT_TRUE(domain.entry->getVt());
    EXPECT_FALSE(domain.entry->gethyperVEnlightenments());
    EXPECT_EQ(domain.entry->getArch(), QStringLiteral("sparc"));
}

// Keys the memory and vCPU fields cannot take are said with the field's range (the unit
// beside it included) instead of vanishing: 150 processors do not become 15, -3 not 3.
// A size typed below what a machine starts with is kept but warned about.
TEST(MotherBoardPage, RefusedKeysAreSaidWithTheRangeAndASmallMemoryIsWarnedAbout)
{
    DomainFixture domain(QStringLiteral("kvm"));
    domain.slice->memory = 524288; // 512 MiB
    Qsv::MotherBoardPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    page.resize(520, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page)) << "the motherboard page was not shown";
    auto* memory = buddyOf<QDoubleSpinBox>(page, QStringLiteral("Memory"));
    ASSERT_NE(memory, nullptr);
    // QDoubleSpinBox does not derive from QSpinBox, so the memory field is not among the results
    // and cannot be mistaken for the vCPU field.
    QSpinBox* cpus = nullptr;
    for (QSpinBox* spin : page.findChildren<QSpinBox*>())
        cpus = spin;
    ASSERT_NE(cpus, nullptr) << "no vCPU field";
    auto* warning = page.findChild<QLabel*>(QStringLiteral("memoryWarningLabel"));
    ASSERT_NE(warning, nullptr);
    EXPECT_FALSE(warning->isVisible()) << "512 MiB is warned about";
    // The sentence quotes the whole text that was attempted, not the key that broke it: 1 and 15
    // are accepted and the final 0 would make 150, above 32. The lower end of 0.13 MiB is 128 KiB,
    // or 0.125, rounded to two decimals. The base class pointer lets both kinds of spin box share
    // the table.
    const struct
    {
        const char* what;
        QAbstractSpinBox* spin;
        QString keys;
        QString said; // empty: nothing refused
    } cases[] = {
        {"150 processors of at most 32", cpus, "150", "150 was refused: the value must be between 1 and 32."},
        {"a negative count of processors", cpus, "-",
         "A negative value was refused: the value must be between 1 and 32."},
        {"a negative size", memory, "-", "A negative value was refused: the value must be between 0.13 and 262144 MiB."},
        {"above the platform's largest", memory, "300000",
         "300000 was refused: the value must be between 0.13 and 262144 MiB."},
        {"a third decimal", memory, "1.125", "1.125 was refused: the value must be between 0.13 and 262144 MiB."},
        {"4 processors", cpus, "4", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spin->setFocus();
        c.spin->selectAll();
        QTest::keyClicks(c.spin, c.keys);
        auto* said = page.findChild<QLabel*>(QStringLiteral("refusedLabel"));
        // The label may not exist yet when nothing has been refused, so a missing label and a
        // hidden one both count as an empty sentence.
        EXPECT_EQ(said && said->isVisible() ? Qsv::Test::shownText(said) : QString(), c.said);
        if (!c.said.isEmpty())
            Qsv::Test::saveScreenshot(&page, QStringLiteral("motherboard-refused-key"));
        // Return ends the editing. The sentence has to outlast that, or it would vanish as the
        // user leaves the field.
        QTest::keyClick(c.spin, Qt::Key_Return);
        if (c.said.isEmpty())
            continue;
        // Said until the field is mended.
        EXPECT_TRUE(said && said->isVisible()) << "the editing's end hid it";
        // A valid 2 is typed over the refused entry, which clears the sentence and gives the next
        // case a fresh start.
        c.spin->selectAll();
        QTest::keyClicks(c.spin, QStringLiteral("2"));
        QTest::keyClick(c.spin, Qt::Key_Return);
        EXPECT_FALSE(said && said->isVisible()) << "still said once its field was mended";
    }
    // The accepted case comes last in the table and skips the mending step, so its 4 is still in
    // the field, and the pass below stores it.
    EXPECT_EQ(cpus->value(), 4);

    // "3" typed in MiB: stored as typed, with the warning under the field.
    memory->setFocus();
    memory->selectAll();
    QTest::keyClicks(memory, QStringLiteral("3"));
    QTest::keyClick(memory, Qt::Key_Return);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(warning),
              QStringLiteral("3 MiB is less memory than a machine needs to start (at least 128 MiB): check the size "
                             "and its unit."));
    Qsv::Test::saveScreenshot(&page, QStringLiteral("motherboard-small-memory"));
    // The warning does not block the pass, unlike a refusal: 3 MiB is stored as 3072 KiB.
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(domain.entry->getMemory(), 3 * 1024);
    EXPECT_EQ(domain.entry->getVCpu(), 4);
    // The unit was the slip: in GiB the same number is a machine that starts.
    unitBoxOf(page)->setCurrentText(QStringLiteral("GiB"));
    // The number is still 3, now 3 GiB, which is over the 128 MiB limit. The warning has to follow
    // the unit box as well as the number.
    EXPECT_FALSE(warning->isVisible());
}

// Follows the boot page through its three forms: the ordered device list for kvm, the console
// count for lxc, and a plain notice for a type without boot options.
TEST(BootPage, ListsDevicesInBootOrderAndStoresTheChecked)
{
    DomainFixture domain(QStringLiteral("kvm"));
    domain.slice->disks = {drive(QStringLiteral("disk"), QStringLiteral("vda"), QStringLiteral("a.qcow2"))};
    domain.slice->cdroms = {drive(QStringLiteral("cdrom"), QStringLiteral("xvda"), QStringLiteral("install.iso")),
                            drive(QStringLiteral("cdrom"), QStringLiteral("xvdb"), QString())};
    domain.slice->netcards = {{0, netcard(0, QStringLiteral("52:54:00:00:00:01"), QStringLiteral("eth0"))},
                              {1, netcard(1, QStringLiteral("52:54:00:00:00:02"), QStringLiteral("eth1"))}};
    // "gone" matches no device of the machine, so it gets no row in the list.
    domain.slice->bootOrder = {QStringLiteral("eth1"), QStringLiteral("gone"), QStringLiteral("vda")};
    Qsv::BootPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    QListWidget* list = page.bootOrderList();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&page, QStringLiteral("machine-boot-kvm")).isEmpty());
    QStringList captions;
    QList<bool> checked;
    for (int row = 0; row < list->count(); ++row) {
        captions << list->item(row)->text();
        checked << (list->item(row)->checkState() == Qt::Checked);
    }
    // Devices in the boot order come first, in that order and ticked. The others follow unticked:
    // CD-ROMs, then the remaining card. The second CD-ROM has no source, so its caption has no
    // brackets.
    EXPECT_EQ(captions, QStringList({"Netcard 1", "Disk 0", "CD-ROM 0 (install.iso)", "CD-ROM 1", "Netcard 0"}));
    EXPECT_EQ(checked, QList<bool>({true, true, false, false, false}));

    list->setCurrentRow(0);
    EXPECT_FALSE(page.upButton()->isEnabled());
    list->setCurrentRow(list->count() - 1);
    EXPECT_FALSE(page.downButton()->isEnabled());
    // The selection travels with the moved row, from the last to the one before it, so repeated
    // clicks keep moving the same device and "down" becomes available.
    page.upButton()->click();
    EXPECT_EQ(list->currentRow(), list->count() - 2);
    EXPECT_TRUE(page.downButton()->isEnabled());

    // A device the entry gains after the page was built keeps its place and fails nothing.
    domain.slice->netcards.insert(2, netcard(2, QStringLiteral("52:54:00:00:00:03"), QStringLiteral("eth2")));
    domain.slice->bootOrder = {QStringLiteral("eth1"), QStringLiteral("eth2"), QStringLiteral("gone"),
                               QStringLiteral("vda")};
    auto* kernel = buddyOf<QLineEdit>(page, QStringLiteral("Kernel: "));
    ASSERT_NE(kernel, nullptr);
    kernel->setText(QStringLiteral("boot/vmlinuz"));
    // The kernel path has no leading slash and is refused, which makes the whole pass Invalid. The
    // boot order is checked after it all the same.
    EXPECT_EQ(pagePass(page), QsmClient::Invalid);
    EXPECT_EQ(captionOf(page, QStringLiteral("Kernel: "))->styleSheet(), QStringLiteral("color: darkred;"));
    // eth1 and vda are the ticked rows. eth2 has no row, as it came after the page was built, yet
    // it stays between them where the entry had it, while "gone" is left out.
    EXPECT_EQ(domain.entry->getBootOrder(), QStringList({"eth1", "eth2", "vda"}));

    DomainFixture lxc(QStringLiteral("lxc"));
    lxc.slice->consoleCount = 6; // above the descriptor's bound: kept
    Qsv::BootPage lxcPage(lxc.entry, lxc.properties, {}, false, false, nullptr);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&lxcPage, QStringLiteral("machine-boot-lxc")).isEmpty());
    EXPECT_NE(captionOf(lxcPage, QStringLiteral("Console count")), nullptr);
    EXPECT_EQ(lxcPage.findChild<QSpinBox*>()->minimum(), 1);
    // The upper bound is the larger of the stored count and the descriptor's: 6 against 4 gives 6
    // here, and 2 against 4 gives 4 for the page built below. Without that, opening the page would
    // cut the stored 6 down to 4.
    EXPECT_EQ(lxcPage.findChild<QSpinBox*>()->maximum(), 6);
    EXPECT_EQ(pagePass(lxcPage), QsmClient::Unchanged);
    lxc.properties->consoleMaxCount = 4;
    lxc.slice->consoleCount = 2;
    Qsv::BootPage lxcBounded(lxc.entry, lxc.properties, {}, false, false, nullptr);
    EXPECT_EQ(lxcBounded.findChild<QSpinBox*>()->maximum(), 4);

    DomainFixture vmware(QStringLiteral("vmware"));
    Qsv::BootPage none(vmware.entry, vmware.properties, {}, false, false, nullptr);
    EXPECT_NE(captionOf(none, QStringLiteral("No boot options")), nullptr);
    EXPECT_EQ(pagePass(none), QsmClient::Unchanged);
}

// In the creation wizard a machine without a boot order gets its drives ticked, disks
// first, where the boot order can name them (not a disk still to be made, nor one to
// upload, whose target is the local file); stored as shown at the first pass. Editing an
// existing machine keeps an empty order empty.
TEST(BootPage, TheWizardTicksTheNewMachinesDrives)
{
    DomainFixture domain(QStringLiteral("kvm"));
    // This disk has no target yet, so the boot order has no name to refer to it by.
    Qsm::Disk made = drive(QStringLiteral("disk"), QString(), QStringLiteral("default_disk"));
    Qsm::Disk uploaded = drive(QStringLiteral("disk"), QStringLiteral("/home/walker/images/base.qcow2"),
                               QStringLiteral("base"));
    uploaded.type = QStringLiteral("upload");
    domain.slice->disks = {drive(QStringLiteral("disk"), QStringLiteral("vda"), QStringLiteral("a.qcow2")), made,
                           uploaded};
    domain.slice->cdroms = {drive(QStringLiteral("cdrom"), QStringLiteral("xvda"), QStringLiteral("install.iso"))};
    domain.slice->netcards = {{0, netcard(0, QStringLiteral("52:54:00:00:00:01"), QStringLiteral("eth0"))}};
    // Collects the captions of the ticked rows in list order, which is the order a pass would
    // store.
    const auto shown = [](Qsv::BootPage& page) {
        QStringList ticked;
        QListWidget* list = page.bootOrderList();
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->checkState() == Qt::Checked)
                ticked << list->item(row)->text();
        return ticked;
    };
    {
        // The fifth constructor argument is false here and true for the wizard page below; nothing
        // else differs between the two. The inner scope ends this page before the wizard's is
        // built on the same entry.
        Qsv::BootPage editing(domain.entry, domain.properties, {}, false, false, nullptr);
        EXPECT_TRUE(shown(editing).isEmpty()) << "an existing machine's empty order is its own";
        EXPECT_EQ(pagePass(editing), QsmClient::Unchanged);
    }
    Qsv::BootPage wizard(domain.entry, domain.properties, {}, false, true, nullptr);
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&wizard, QStringLiteral("wizard-boot-default")).isEmpty());
    EXPECT_EQ(shown(wizard), QStringList({"Disk 0", "CD-ROM 0 (install.iso)"}));
    // Nobody touched the page, yet the pass reports a change, because the ticks it opened with
    // differ from the entry's empty order.
    EXPECT_EQ(pagePass(wizard), QsmClient::Changed);
    // The network card is not ticked by default, so eth0 is absent, and the first CD-ROM follows
    // the disk.
    EXPECT_EQ(domain.entry->getBootOrder(), QStringList({"vda", "xvda"}));
}

// Takes one entry through its clock settings, with a new page for each. An untouched page has to
// give back the same number of seconds, whatever way it splits them into fields.
TEST(TimePage, OffsetsAndDatesRoundTrip)
{
    DomainFixture domain(QStringLiteral("kvm"));
    domain.slice->clock.type = Qsm::ClockType::Offset;
    // 90061 seconds, one each of day, hour, minute and second. The page shows the size without its
    // sign, as 1 day and 01:01:01, and keeps the sign in the "Negative offset" box.
    domain.slice->clock.seconds = -(86400 + 3600 + 60 + 1);
    {
        Qsv::TimePage page(domain.entry, domain.properties, {}, false, false, nullptr);
        page.resize(520, 480);
        EXPECT_FALSE(Qsv::Test::saveScreenshot(&page, QStringLiteral("machine-time")).isEmpty());
        EXPECT_EQ(buddyOf<QSpinBox>(page, QStringLiteral("Days"))->value(), 1);
        EXPECT_EQ(buddyOf<QTimeEdit>(page, QStringLiteral("Hours"))->time(), QTime(1, 1, 1));
        EXPECT_TRUE(buddyOf<QCheckBox>(page, QStringLiteral("Negative offset"))->isChecked());
        EXPECT_EQ(pagePass(page), QsmClient::Unchanged);
        EXPECT_EQ(domain.slice->clock.seconds, -(86400 + 3600 + 60 + 1));
    }
    // 150 days is above 99, the default maximum of a QSpinBox, so the field needs a wider range or
    // it would clamp the value.
    domain.slice->clock.seconds = qint64(150) * 86400 + 5;
    {
        Qsv::TimePage page(domain.entry, domain.properties, {}, false, false, nullptr);
        EXPECT_EQ(buddyOf<QSpinBox>(page, QStringLiteral("Days"))->value(), 150);
        EXPECT_EQ(pagePass(page), QsmClient::Unchanged);

        // Switching to the current time drops the offset rows; they write nothing later.
        auto* current = page.findChildren<QRadioButton*>().at(2);
        ASSERT_EQ(current->text(), QStringLiteral("Current time"));
        current->click();
        EXPECT_EQ(pagePass(page), QsmClient::Changed);
        EXPECT_EQ(domain.slice->clock.type, Qsm::ClockType::CurrentTime);
        // The offset does not linger under the new type: the seconds go from 12960005 to 0.
        EXPECT_EQ(domain.slice->clock.seconds, 0);
    }
    // An offset beyond 32 bits of seconds (about 82 years).
    domain.slice->clock.type = Qsm::ClockType::Offset;
    // 30000 * 86400 is 2592000000, more than the 2147483647 an int holds. The factor is widened
    // before the multiplication, as the product of two ints would overflow first.
    domain.slice->clock.seconds = qint64(30000) * 86400 + 7;
    {
        Qsv::TimePage page(domain.entry, domain.properties, {}, false, false, nullptr);
        EXPECT_EQ(buddyOf<QSpinBox>(page, QStringLiteral("Days"))->value(), 30000);
        EXPECT_EQ(buddyOf<QTimeEdit>(page, QStringLiteral("Hours"))->time(), QTime(0, 0, 7));
        EXPECT_EQ(pagePass(page), QsmClient::Unchanged);
        EXPECT_EQ(domain.slice->clock.seconds, qint64(30000) * 86400 + 7);
    }
    // A date after January 2038, when seconds since 1970 outgrow a signed 32-bit number. It is
    // built in local time, so the expected day is stated in the time zone of the machine running
    // the test.
    const qint64 in2040 = QDateTime(QDate(2040, 6, 1), QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch();
    domain.slice->clock.type = Qsm::ClockType::Manual;
    domain.slice->clock.seconds = in2040;
    Qsv::TimePage page(domain.entry, domain.properties, {}, false, false, nullptr);
    EXPECT_EQ(buddyOf<QDateTimeEdit>(page, QStringLiteral("Date"))->dateTime().date(), QDate(2040, 6, 1));
    EXPECT_EQ(pagePass(page), QsmClient::Unchanged);
    EXPECT_EQ(domain.slice->clock.seconds, in2040);
}

// Without a descriptor (or with one of another kind) the machine pages show what they
// can and keep the entry; an unoffered card model on kvm is kept and shown greyed.
TEST(MachinePages, UntouchedWithoutADescriptorOrAnOfferedModel)
{
    DomainFixture domain(QStringLiteral("kvm"));
    domain.slice->netcards = {{0, netcard(0, QStringLiteral("52:54:00:00:00:01"), QStringLiteral("eth0"))}};
    // Not among the fixture's models, virtio and e1000, so the network page has a value it cannot
    // offer.
    domain.slice->netcards[0].model = QStringLiteral("rtl8139");
    domain.slice->disks = {drive(QStringLiteral("disk"), QStringLiteral("vda"), QStringLiteral("a.qcow2"))};
    domain.slice->bootOrder = {QStringLiteral("vda"), QStringLiteral("eth0")};
    domain.slice->operatingSystem.arch = QStringLiteral("x86_64");
    // Builds three pages over the one entry, passes them in turn and compares the entry with its
    // starting values. As nothing may change, the next call finds the entry in the same state and
    // the order of the calls does not matter.
    const auto untouched = [&](Qsm::EntryPropertiesPtr properties, const char* what) {
        SCOPED_TRACE(what);
        std::vector<std::unique_ptr<Qsv::Page>> pages;
        pages.push_back(
            std::make_unique<Qsv::MotherBoardPage>(domain.entry, properties, Qsv::FieldFlags(), false, false, nullptr));
        pages.push_back(
            std::make_unique<Qsv::BootPage>(domain.entry, properties, Qsv::FieldFlags(), false, false, nullptr));
        pages.push_back(
            std::make_unique<Qsv::NetworkPage>(domain.entry, properties, Qsv::FieldFlags(), false, false, nullptr));
        // The class name in the message tells which page failed, since the loop sees them through
        // their common base.
        for (const auto& page : pages)
            EXPECT_EQ(pagePass(*page), QsmClient::Unchanged) << page->metaObject()->className();
        EXPECT_EQ(domain.entry->getNetcardMap().value(0).model, QStringLiteral("rtl8139"));
        EXPECT_EQ(domain.entry->getBootOrder(), QStringList({"vda", "eth0"}));
        EXPECT_EQ(domain.entry->getArch(), QStringLiteral("x86_64"));
        EXPECT_EQ(domain.entry->getMemory(), 1048576);
    };
    untouched(domain.properties, "the domain's descriptor");
    untouched(nullptr, "no descriptor");
    // The pointer is not null but leads to another kind of descriptor. The pages have to check its
    // actual type and then act as if there were none.
    untouched(std::make_shared<Qsm::SwitchEntryProperties>(), "a switch's descriptor");

    Qsv::NetworkPage page(domain.entry, domain.properties, {}, false, false, nullptr);
    // The search starts from the first card's tab and not from the page, so it finds the model box
    // belonging to that card.
    auto* model = buddyOf<QComboBox>(*page.container()->widget(0), QStringLiteral("Model"));
    ASSERT_NE(model, nullptr);
    // The stored model is added after the offered ones and selected. Its text is checked as
    // painted, as is done for the unlisted architecture on the motherboard page.
    EXPECT_EQ(model->currentIndex(), model->count() - 1);
    EXPECT_TRUE(Qsv::Test::paintsText(model, QStringLiteral("rtl8139")));
}

} // namespace
