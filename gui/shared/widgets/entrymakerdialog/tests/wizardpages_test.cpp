// The creation wizard's kind page, step list and page factory offscreen: the kinds and
// their buttons, the three looks of a step and the validated icon, and the steps each
// kind of entry gets (domain types included), every page class made as the wizard makes it.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entrymakerdialog/buttonpage.h"
#include "gui/shared/widgets/entrymakerdialog/entrymakerpagelist.h"
#include "gui/shared/widgets/entrymakerdialog/pagefactory.h"
#include "gui/shared/widgets/entryproperties/page.h"
#include "libqsmclient/entry/diodeentry.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/wifiapentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "testsupport/qtprinters.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using Qsv::FieldFlags;

QStringList wizardStepNames(const Qsv::PageFactory& factory)
{
    QStringList names;
    for (const auto& step : factory.pageList())
        names << step.first;
    return names;
}

// A domain as the wizard makes it, of `type` when one is given (a null `type` keeps the
// default one).
std::unique_ptr<QsmClient::DomainEntry> wizardDomain(const char* type)
{
    // The slice stays shared with the entry, so the write to its type below also changes what the
    // entry reports. That write comes after initDefault so that the defaults cannot replace the
    // requested type.
    auto slice = std::make_shared<Qsm::DomainEntry>();
    auto entry = std::make_unique<QsmClient::DomainEntry>(slice, nullptr);
    entry->initDefault();
    if (type)
        slice->type = QString::fromLatin1(type);
    return entry;
}

// Each row pairs an entry with the exact, ordered step list its factory must give, and the loop
// probes changePage at every index and just outside both ends. The checks after the loop cover how
// indexes map to classes, that the steps are fixed at construction, and a null entry.
TEST(WizardPageFactory, StepsOfEveryKind)
{
    const QStringList kvm = {"General", "Quellin",   "Motherboard", "Disks", "Network", "CD ROMs",
                             "Boot",    "Date/Time", "USB",         "Video", "Input"};
    // Nine steps: CD ROMs, Date/Time and Input are left out, while Keyboard, which the kvm list
    // lacks, is kept. The vmware row expects this same list.
    const QStringList lxc = {"General", "Quellin",  "Motherboard", "Disks", "Network",
                             "Boot",    "Keyboard", "USB",         "Video"};
    // The full twelve steps, expected for a type that matches no known one. The KVM and ' kvm'
    // rows land here, so the comparison heeds case and leading spaces.
    const QStringList all = {"General", "Quellin",   "Motherboard", "Disks", "Network", "CD ROMs",
                             "Boot",    "Date/Time", "Keyboard",    "USB",   "Video",   "Input"};
    struct Row
    {
        const char* name;
        std::shared_ptr<QsmClient::Entry> entry;
        QStringList steps;
    };
    const auto domain = [](const char* type) { return std::shared_ptr<QsmClient::Entry>(wizardDomain(type)); };
    // Takes ownership of the raw pointer after applying the defaults. The wire row bypasses this
    // helper, so its entry is tested without initDefault.
    const auto made = [](auto* entry) {
        entry->initDefault();
        return std::shared_ptr<QsmClient::Entry>(entry);
    };
    const std::vector<Row> rows = {
        {"diode", made(new QsmClient::DiodeEntry(std::make_shared<Qsm::DiodeEntry>(), nullptr)), {"General"}},
        {"switch",
         made(new QsmClient::SwitchEntry(std::make_shared<Qsm::SwitchEntry>(), nullptr)),
         {"General", "Network", "VLAN"}},
        {"wifi",
         made(new QsmClient::WifiAPEntry(std::make_shared<Qsm::WifiAPEntry>(), nullptr)),
         {"General", "Network"}},
        {"hybrid card",
         made(new QsmClient::HybridNetcardEntry(std::make_shared<Qsm::HybridNetcardEntry>(), nullptr)),
         {"General", "Network"}},
        {"gate",
         made(new QsmClient::TopologyGateEntry(std::make_shared<Qsm::TopologyGateEntry>(), nullptr)),
         {"General", "Network"}},
        {"new domain (kvm)", domain(nullptr), kvm},
        {"qemu", domain("qemu"), kvm},
        {"lxc", domain("lxc"), lxc},
        {"vmware", domain("vmware"), lxc},
        {"KVM", domain("KVM"), all},
        {"' kvm'", domain(" kvm"), all},
        {"empty type", domain(""), all},
        {"wire", std::make_shared<QsmClient::WireEntry>(std::make_shared<Qsm::WireEntry>(), nullptr), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Qsv::PageFactory factory(row.entry.get());
        EXPECT_EQ(wizardStepNames(factory), row.steps);
        ASSERT_EQ(factory.pageNumber(), row.steps.size());
        EXPECT_FALSE(factory.changePage(-1).has_value());
        // pageNumber() is one past the last index, so it must give no page. For the wire entry it
        // is 0 and the loop below does not run.
        EXPECT_FALSE(factory.changePage(factory.pageNumber()).has_value());
        for (int i = 0; i < factory.pageNumber(); ++i) {
            ASSERT_TRUE(factory.changePage(i).has_value());
            EXPECT_FALSE(factory.pageList().at(i).second.isNull()) << i;
        }
    }
    // Indexes count the kept pages only.
    const auto lxcDomain = wizardDomain("lxc");
    const Qsv::PageFactory lxcFactory(lxcDomain.get());
    // In the lxc list Network is 4 and Boot is 5. In the full list 5 is CD ROMs and Boot is 6, so
    // a factory that counted left-out steps would give the wrong class here.
    EXPECT_STREQ(lxcFactory.changePage(5)->className(), "Qsv::BootPage");
    EXPECT_STREQ(lxcFactory.changePage(8)->className(), "Qsv::VideoPage");
    // The type is read once: a later change adds or removes no step.
    auto kvmSlice = std::make_shared<Qsm::DomainEntry>();
    QsmClient::DomainEntry kvmDomain(kvmSlice, nullptr);
    kvmDomain.initDefault();
    const Qsv::PageFactory kvmFactory(&kvmDomain);
    kvmSlice->type = QStringLiteral("lxc");
    // A factory that read the type again would now report the nine lxc steps instead of the eleven
    // it was built with.
    EXPECT_EQ(kvmFactory.pageNumber(), 11);
    EXPECT_FALSE(Qsv::PageFactory(nullptr).changePage(0).has_value());
}

// Pages are made through their meta-objects, not by direct constructor calls, so a constructor
// that does not accept this argument list shows up only at run time, as a null object.
TEST(WizardPageFactory, EveryPageClassIsMadeWithTheWizardsArguments)
{
    const auto domain = wizardDomain("");
    QsmClient::SwitchEntry switchEntry(std::make_shared<Qsm::SwitchEntry>(), nullptr);
    QsmClient::WifiAPEntry wifi(std::make_shared<Qsm::WifiAPEntry>(), nullptr);
    QsmClient::HybridNetcardEntry card(std::make_shared<Qsm::HybridNetcardEntry>(), nullptr);
    QsmClient::TopologyGateEntry gate(std::make_shared<Qsm::TopologyGateEntry>(), nullptr);
    QSet<QString> made;
    QWidget parent;
    for (QsmClient::Entry* entry :
         std::initializer_list<QsmClient::Entry*>{domain.get(), &switchEntry, &wifi, &card, &gate}) {
        entry->initDefault();
        const Qsv::PageFactory factory(entry);
        for (int i = 0; i < factory.pageNumber(); ++i) {
            const QMetaObject page = *factory.changePage(i);
            SCOPED_TRACE(page.className());
            // The page holder's argument names, as it passes them.
            QsmClient::CatalogItem* item = entry;
            Qsm::EntryPropertiesPtr properties;
            FieldFlags flags;
            // The invokable constructor is found by the written names of its argument types, which
            // is why FieldFlags stands unqualified, as in the page constructors. The two booleans
            // are isDefined and creating: an entry that is still being made.
            QObject* object = page.newInstance(Q_ARG(QsmClient::CatalogItem*, item),
                                               Q_ARG(Qsm::EntryPropertiesPtr, properties), Q_ARG(FieldFlags, flags),
                                               Q_ARG(bool, false), Q_ARG(bool, true), Q_ARG(QWidget*, &parent));
            EXPECT_NE(qobject_cast<Qsv::Page*>(object), nullptr);
            made.insert(QString::fromLatin1(page.className()));
            // Deleting the page also removes it from its parent's children, so the parent does not
            // delete it again. After a failed creation the pointer is null and the delete does
            // nothing.
            delete object;
        }
    }
    // The set holds class names, so a page class shared by several kinds of entry counts once.
    // Adding a new page class to one of these kinds changes the number.
    EXPECT_EQ(made.size(), 16);
}

// Drives one list of three steps through its states and reads the look of all buttons back as
// three letters. The parts share that list and depend on their order: the click checks rely on the
// step at which the table ends.
TEST(WizardStepList, LooksOfEachStep)
{
    const QIcon icon(QStringLiteral(":/icons/settings--32.svgh"));
    Qsv::EntryMakerPageList list({{"General", icon}, {"Network", icon}, {"VLAN", icon}}, nullptr);
    QSignalSpy requested(&list, &Qsv::EntryMakerPageList::pageChangeRequested);
    const auto& buttons = list.buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons.at(0)->property("class").toString(), QStringLiteral("even__background"));
    EXPECT_EQ(buttons.at(1)->property("class").toString(), QStringLiteral("odd__background"));
    EXPECT_EQ(buttons.at(2)->text(), QStringLiteral("VLAN"));

    // done: enabled, validated icon, unchecked; current: enabled, own icon, checked;
    // ahead: disabled, own icon, unchecked. "D", "C", "A" per step.
    const auto looks = [&buttons] {
        QString result;
        for (QToolButton* button : buttons) {
            // Copies of a QIcon share one cache key, so equal keys mean the button shows that very
            // icon, with no need to compare pixels.
            const qint64 shown = button->icon().cacheKey();
            const bool validated = shown == button->property("validated-icon").value<QIcon>().cacheKey();
            const bool original = shown == button->property("original-icon").value<QIcon>().cacheKey();
            // A mixed look, such as an enabled and checked button with the validated icon, matches
            // no branch and gives '?', which fails the comparison.
            if (button->isEnabled() && validated && !button->isChecked())
                result += QLatin1Char('D');
            else if (button->isEnabled() && original && button->isChecked())
                result += QLatin1Char('C');
            else if (!button->isEnabled() && original && !button->isChecked())
                result += QLatin1Char('A');
            else
                result += QLatin1Char('?');
        }
        return result;
    };
    EXPECT_EQ(looks(), QStringLiteral("AAA"));
    // Nothing reached yet: no step answers a click.
    QTest::mouseClick(buttons.at(0), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 0);
    // Index 1 gives DCA: step 0 done, step 1 current, step 2 ahead. An index at or past the count,
    // such as 3 or 7, marks every step done. The closing 1 comes after DDD, so steps must also
    // lose the validated look, and it leaves step 1 current for the clicks below.
    const std::vector<std::pair<int, QString>> table = {
        {-1, "AAA"}, {0, "CAA"}, {1, "DCA"}, {2, "DDC"}, {3, "DDD"}, {7, "DDD"}, {1, "DCA"},
    };
    for (const auto& [index, expected] : table) {
        list.changeCurrent(index);
        EXPECT_EQ(looks(), expected) << "changeCurrent(" << index << ")";
    }
    // Back is allowed, forward is not.
    QTest::mouseClick(buttons.at(0), Qt::LeftButton);
    // Step 2 is ahead and so disabled, and a disabled button emits nothing. The single request
    // counted below comes from step 0.
    QTest::mouseClick(buttons.at(2), Qt::LeftButton);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toInt(), 0);

    // The validated icon: 16 x 16, green only in its lower-left quarter.
    const QIcon validated = buttons.at(0)->property("validated-icon").value<QIcon>();
    const QList<QSize> sizes = validated.availableSizes();
    ASSERT_EQ(sizes.size(), 1);
    EXPECT_EQ(sizes.first(), QSize(16, 16));
    const QImage image = validated.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int greenInside = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Blended edge pixels are not pure opaque green, so they are passed over and may lie
            // outside the quarter.
            const bool green = pixel.alpha() == 255 && pixel.green() == 255 && pixel.red() == 0 && pixel.blue() == 0;
            if (!green)
                continue;
            EXPECT_TRUE(x < 8 && y >= 8) << "green at " << x << "," << y;
            ++greenInside;
        }
    }
    // Without this check an icon with no green at all would pass the loop.
    EXPECT_GT(greenInside, 0);

    // No steps: only the filler, on the first stripe.
    Qsv::EntryMakerPageList empty({}, nullptr);
    EXPECT_TRUE(empty.buttons().isEmpty());
    const auto children = empty.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children.first()->property("class").toString(), QStringLiteral("even__background"));
}

// Uses the page in an active window: first its initial state and layout, then clicks, double
// clicks and Next. The spy is never cleared, so the counts of chosen kinds below are running
// totals.
TEST(WizardKindPage, SixKindsAndTheWaysToChoose)
{
    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* next = new QPushButton(QStringLiteral("Next"), &dialog);
    // Disabled at first, so the later isEnabled check proves that the page enabled it.
    next->setEnabled(false);
    auto* page = new Qsv::ButtonPage(next, &dialog);
    layout->addWidget(page);
    layout->addWidget(next);
    QSignalSpy chosen(page, &Qsv::ButtonPage::buttonClicked);
    dialog.show();
    dialog.activateWindow();
    // A widget has keyboard focus only in the active window, so the hasFocus check on Next below
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000)) << "the kind page's window did not become active in 5 s";

    const auto buttons = page->findChildren<Qsv::AlignedToolButton*>();
    ASSERT_EQ(buttons.size(), 6);
    const QStringList captions = {"Switch", "Diode", "Topology Gate", "Wifi AP", "Hybrid Netcard", "Domain"};
    QMap<QString, Qsv::AlignedToolButton*> byCaption;
    // One width for all: a new child's 100 pixels, or the widest caption with room beside
    // it where that is wider.
    int widest = 0;
    for (const char* caption : {"Switch", "Diode", "Topology Gate", "Wifi AP", "Hybrid Netcard", "Domain"})
        widest = std::max(widest, QApplication::fontMetrics().horizontalAdvance(QString::fromLatin1(caption)));
    // The 16 pixels are 8 on each side. A widest caption of 70 gives max(100, 86) = 100, and one
    // of 90 gives 106.
    const int width = std::max(100, widest + 16);
    for (Qsv::AlignedToolButton* button : buttons) {
        SCOPED_TRACE(button->caption().toStdString());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_TRUE(button->icon().isNull());
        EXPECT_EQ(button->width(), width);
        EXPECT_EQ(button->minimumWidth(), width);
        EXPECT_EQ(button->maximumWidth(), width);
        EXPECT_EQ(button->property("class").toString(), QStringLiteral("toolbutton"));
        byCaption.insert(button->caption(), button);
    }
    // Two buttons with the same caption would share a key and leave fewer than six.
    EXPECT_EQ(QStringList(byCaption.keys()).size(), 6);
    for (const QString& caption : captions)
        EXPECT_TRUE(byCaption.contains(caption)) << caption.toStdString();
    EXPECT_EQ(byCaption.value("Domain")->property("entityType").value<Qsm::EntityType>(), Qsm::Domain);
    // The lookup by name at run time must find the same id as the C++ type itself, so the type has
    // to be registered under this full name.
    EXPECT_EQ(QMetaType::type("Qsm::EntityType"), qMetaTypeId<Qsm::EntityType>());

    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("wizard-kind-page")).isEmpty());

    // Switch first, Next ready and focused.
    EXPECT_TRUE(byCaption.value("Switch")->isChecked());
    EXPECT_TRUE(next->isEnabled());
    EXPECT_TRUE(next->hasFocus());
    // The grid: Switch, Diode, Topology Gate above Wifi AP, Hybrid Netcard, Domain.
    EXPECT_LT(byCaption.value("Switch")->x(), byCaption.value("Diode")->x());
    EXPECT_LT(byCaption.value("Diode")->x(), byCaption.value("Topology Gate")->x());
    EXPECT_EQ(byCaption.value("Switch")->y(), byCaption.value("Topology Gate")->y());
    EXPECT_LT(byCaption.value("Switch")->y(), byCaption.value("Wifi AP")->y());
    EXPECT_EQ(byCaption.value("Wifi AP")->x(), byCaption.value("Switch")->x());
    EXPECT_EQ(byCaption.value("Domain")->x(), byCaption.value("Topology Gate")->x());

    // Exactly one checked; a right or middle double click chooses nothing.
    QTest::mouseClick(byCaption.value("Diode"), Qt::LeftButton);
    EXPECT_TRUE(byCaption.value("Diode")->isChecked());
    EXPECT_FALSE(byCaption.value("Switch")->isChecked());
    QTest::mouseDClick(byCaption.value("Diode"), Qt::RightButton);
    QTest::mouseDClick(byCaption.value("Diode"), Qt::MiddleButton);
    EXPECT_EQ(chosen.count(), 0);
    // Next reports the checked kind.
    next->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<Qsm::EntityType>(), Qsm::Diode);
    // A left double click chooses its kind at once.
    QTest::mouseClick(byCaption.value("Domain"), Qt::LeftButton);
    QTest::mouseDClick(byCaption.value("Domain"), Qt::LeftButton);
    // One report came from Next and one from the double click. The plain click on Domain must only
    // check the button, and the double click must not report twice.
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen.at(1).at(0).value<Qsm::EntityType>(), Qsm::Domain);

    // Every caption is drawn whole, inside its button.
    for (Qsv::AlignedToolButton* button : buttons) {
        const int advance = QApplication::fontMetrics().horizontalAdvance(button->caption());
        // A 106 pixel button with a 90 pixel caption leaves 16, which is 8 a side and just passes.
        EXPECT_GE((button->width() - advance) / 2, 8) << button->caption().toStdString() << " is cut";
    }

    // The preferred size follows the caption and the font.
    const QFontMetrics metrics = QApplication::fontMetrics();
    // The hint covers this caption alone. The common width and its 16 pixels of room come from the
    // equal minimum and maximum widths checked above.
    EXPECT_EQ(byCaption.value("Domain")->sizeHint(),
              QSize(metrics.horizontalAdvance(QStringLiteral("Domain")), metrics.height() + 84));
}

// With a large font the captions are wider than a new child's 100 pixels: the buttons
// widen so that "Hybrid Netcard" and "Topology Gate" still show whole.
TEST(WizardKindPage, CaptionsShowWholeInALargeFont)
{
    const QFont saved = QApplication::font();
    // A shared_ptr made with a deleter runs it even for a null pointer, so the application font is
    // put back on every return, including a failed ASSERT. Being declared before the dialog, it
    // runs after the dialog is destroyed.
    const std::shared_ptr<void> restore(nullptr, [saved](void*) { QApplication::setFont(saved); });
    QFont large = saved;
    large.setPointSize(16);
    // The font applies to the whole application and is set before any widget is made, so the page
    // is built with it from the start.
    QApplication::setFont(large);
    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* next = new QPushButton(QStringLiteral("Next"), &dialog);
    auto* page = new Qsv::ButtonPage(next, &dialog);
    layout->addWidget(page);
    layout->addWidget(next);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000)) << "the kind page was not shown in 5 s";
    const QFontMetrics metrics = QApplication::fontMetrics();
    // Guards the premise: if this caption fitted in 100 pixels, the checks below could pass
    // without any button having widened.
    ASSERT_GT(metrics.horizontalAdvance(QStringLiteral("Hybrid Netcard")), 100) << "the font is not large enough";
    for (Qsv::AlignedToolButton* button : page->findChildren<Qsv::AlignedToolButton*>()) {
        SCOPED_TRACE(button->caption().toStdString());
        // The width may exceed this, because buttons with shorter captions are as wide as the
        // widest caption needs.
        EXPECT_GE(button->width(), metrics.horizontalAdvance(button->caption()) + 16);
        EXPECT_TRUE(page->rect().contains(button->geometry())) << "the button lies outside the page";
    }
    EXPECT_FALSE(Qsv::Test::saveScreenshot(&dialog, QStringLiteral("wizard-kind-page-large-font")).isEmpty());
}

} // namespace
