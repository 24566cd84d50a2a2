// The page factory's tables, whole: the groups of every kind, the display name, icon and
// domain-type exclusions of every page class, and every class made through newInstance
// with the dialog's argument names; the pages' constructor signatures.
#include "gui/shared/widgets/entryproperties/bootpage.h"
#include "gui/shared/widgets/entryproperties/detailspage.h"
#include "gui/shared/widgets/entryproperties/diskpage.h"
#include "gui/shared/widgets/entryproperties/domainisopage.h"
#include "gui/shared/widgets/entryproperties/generalpage.h"
#include "gui/shared/widgets/entryproperties/hybridnetcardpage.h"
#include "gui/shared/widgets/entryproperties/inputpage.h"
#include "gui/shared/widgets/entryproperties/keyboardpage.h"
#include "gui/shared/widgets/entryproperties/motherboardpage.h"
#include "gui/shared/widgets/entryproperties/networkpage.h"
#include "gui/shared/widgets/entryproperties/page.h"
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"
#include "gui/shared/widgets/entryproperties/quellinpage.h"
#include "gui/shared/widgets/entryproperties/switchpage.h"
#include "gui/shared/widgets/entryproperties/timepage.h"
#include "gui/shared/widgets/entryproperties/topologygatepage.h"
#include "gui/shared/widgets/entryproperties/topologypage.h"
#include "gui/shared/widgets/entryproperties/usbpage.h"
#include "gui/shared/widgets/entryproperties/videopage.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/entryproperties/wifiappage.h"
#include "gui/shared/widgets/entryproperties/wirepage.h"
#include "libqsmclient/entry/diodeentry.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/wifiapentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "testsupport/qtprinters.h"

#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"

#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QPixmap>
#include <QSet>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using Qsv::FieldFlags;

// One item of every kind with a row, in the tables' order, and what the tables give it.
struct KindRow
{
    QsmClient::CatalogItem* item;
    QStringList groups; // "title:Class,Class"
};

QString pageTablesGroups(const Qsv::PageGroups& groups, QList<QMetaObject>* classes)
{
    QStringList result;
    for (const auto& group : groups) {
        QStringList names;
        for (const QMetaObject& page : group.second) {
            names << QString::fromLatin1(page.className()).remove(QStringLiteral("Qsv::"));
            if (classes)
                classes->append(page);
        }
        result << group.first + QLatin1Char(':') + names.join(QLatin1Char(','));
    }
    return result.join(QLatin1Char('|'));
}

QString pageTablesInfo(const QMetaObject& page, const char* key)
{
    const int at = page.indexOfClassInfo(key);
    return at < 0 ? QString() : QString::fromLatin1(page.classInfo(at).value());
}

TEST(PageTables, EqualTheFactorysTablesWhole)
{
    QObject owner;
    auto domainSlice = std::make_shared<Qsm::DomainEntry>();
    domainSlice->type = QStringLiteral("kvm");
    const QList<QPair<QsmClient::CatalogItem*, QString>> kinds = {
        {new QsmClient::DomainEntry(domainSlice, &owner),
         "System:GeneralPage,QuellinPage,MotherBoardPage,TimePage,BootPage|"
         "I/O Devices:DomainIsoPage,NetworkPage,KeyboardPage,UsbPage,VideoPage,DiskPage,InputPage|"
         "Other:DetailsPage"},
        {new QsmClient::TopologyGateEntry(std::make_shared<Qsm::TopologyGateEntry>(), &owner),
         "System:GeneralPage,TopologyGatePage|Other:DetailsPage"},
        {new QsmClient::HybridNetcardEntry(std::make_shared<Qsm::HybridNetcardEntry>(), &owner),
         "System:GeneralPage,HybridNetcardPage|Other:DetailsPage"},
        {new QsmClient::WifiAPEntry(std::make_shared<Qsm::WifiAPEntry>(), &owner),
         "System:GeneralPage,WifiAPPage|Other:DetailsPage"},
        {new QsmClient::DiodeEntry(std::make_shared<Qsm::DiodeEntry>(), &owner), "System:GeneralPage|Other:DetailsPage"},
        {new QsmClient::FolderEntry(std::make_shared<Qsm::Folder>(), &owner), "System:GeneralPage"},
        {new QsmClient::TopologyEntry(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), &owner),
         "System:GeneralPage,TopologyPage|Other:DetailsPage"},
        {new QsmClient::WireEntry(std::make_shared<Qsm::WireEntry>(), &owner),
         "System:GeneralPage,WirePage|Other:DetailsPage"},
        {new QsmClient::SwitchEntry(std::make_shared<Qsm::SwitchEntry>(), &owner),
         "System:GeneralPage,SwitchPage,VlanPage|Other:DetailsPage"},
    };
    QList<QMetaObject> classes;
    for (const auto& kind : kinds) {
        EXPECT_EQ(pageTablesGroups(Qsv::PropertyPageFactory::getPropertiesPages(kind.first), &classes), kind.second);
    }

    // Per class: display name, icon, excluded domain types.
    const QHash<QString, QStringList> names = {
        {"GeneralPage", {"General", ":/icons/settings--32.svgh", ""}},
        {"QuellinPage", {"Quellin", ":/icons/app--32.svgh", ""}},
        {"MotherBoardPage", {"Motherboard", ":/icons/motherboard--32.svgh", ""}},
        {"TimePage", {"Date/Time", ":/icons/clock--32.svgh", "lxc,vmware"}},
        {"BootPage", {"Boot", ":/icons/flag--32.svgh", ""}},
        {"DomainIsoPage", {"CD ROMs", ":/icons/cd--32.svgh", "lxc,vmware"}},
        {"NetworkPage", {"Network", ":/icons/vlan--32.svgh", ""}},
        {"KeyboardPage", {"Keyboard", ":/icons/keyboard--32.svgh", "kvm,qemu"}},
        {"UsbPage", {"USB", ":/icons/usb--32.svgh", ""}},
        {"VideoPage", {"Video", ":/icons/display--32.svgh", ""}},
        {"DiskPage", {"Disks", ":/icons/disk--32.svgh", ""}},
        {"InputPage", {"Input", ":/icons/cursor--16.svgh", "lxc,vmware"}},
        {"TopologyGatePage", {"Network", ":/icons/earth--32.svgh", ""}},
        {"HybridNetcardPage", {"Network", ":/icons/earth--32.svgh", ""}},
        {"WifiAPPage", {"Network", ":/icons/earth--32.svgh", ""}},
        {"TopologyPage", {"Options", ":/icons/settings--32.svgh", ""}},
        {"WirePage", {"Network", ":/icons/earth--32.svgh", ""}},
        {"SwitchPage", {"Network", ":/icons/earth--32.svgh", ""}},
        {"VlanPage", {"VLAN", ":/icons/vlan--32.svgh", ""}},
        {"DetailsPage", {"Details", ":/icons/cogs--32.svgh", ""}},
    };
    QSet<QString> seen;
    QWidget parent;
    for (const QMetaObject& page : classes) {
        const QString name = QString::fromLatin1(page.className()).remove(QStringLiteral("Qsv::"));
        if (seen.contains(name))
            continue;
        seen.insert(name);
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(names.contains(name));
        EXPECT_EQ(Qsv::PropertyPageFactory::getPageName(page, QStringLiteral("fallback")), names.value(name).at(0));
        EXPECT_EQ(pageTablesInfo(page, "icon"), names.value(name).at(1));
        EXPECT_EQ(pageTablesInfo(page, "domainTypeBlacklist"), names.value(name).at(2));
    }
    EXPECT_EQ(seen.size(), 20);

    // Every class of every kind is made as the dialog makes it.
    for (const auto& kind : kinds) {
        for (const auto& group : Qsv::PropertyPageFactory::getPropertiesPages(kind.first)) {
            for (const QMetaObject& page : group.second) {
                SCOPED_TRACE(page.className());
                Qsv::FieldFlags flags;
                Qsm::EntryPropertiesPtr properties;
                QObject* made = page.newInstance(Q_ARG(QsmClient::CatalogItem*, kind.first),
                                                 Q_ARG(Qsm::EntryPropertiesPtr, properties), Q_ARG(FieldFlags, flags),
                                                 Q_ARG(bool, false), Q_ARG(bool, false), Q_ARG(QWidget*, &parent));
                EXPECT_NE(qobject_cast<Qsv::Page*>(made), nullptr);
                delete made;
            }
        }
    }
}

// The invokable constructors of the pages as their callers see them in the meta-object:
// the parameter names, and whether a form without the parent is offered (unset where
// nothing is promised); and the time page's public slot.
struct SignatureRow
{
    const QMetaObject* page;
    QList<QByteArray> names;
    std::optional<bool> withoutParent;
};

void PrintTo(const SignatureRow& row, std::ostream* os) { *os << row.page->className(); }

class PageSignatures : public ::testing::TestWithParam<SignatureRow>
{};

// A class's invokable constructor of `count` parameters (the last the parent), and
// whether the form without the parent is offered too.
struct Constructors
{
    std::optional<QMetaMethod> full;
    bool withoutParent = false;
};

Constructors constructorsOf(const QMetaObject& meta, int count)
{
    Constructors found;
    for (int i = 0; i < meta.constructorCount(); ++i) {
        const QMetaMethod constructor = meta.constructor(i);
        if (constructor.parameterCount() == count)
            found.full = constructor;
        else if (constructor.parameterCount() == count - 1)
            found.withoutParent = true;
    }
    return found;
}

TEST_P(PageSignatures, AreTheDeclaredOnes)
{
    const QMetaObject& page = *GetParam().page;
    const Constructors constructors = constructorsOf(page, 6);
    ASSERT_TRUE(constructors.full);
    EXPECT_EQ(constructors.full->parameterNames().join(',').toStdString(),
              QByteArrayList(GetParam().names).join(',').toStdString());
    EXPECT_EQ(constructors.full->methodSignature(),
              QByteArray(page.className()).mid(5)
                  + "(QsmClient::CatalogItem*,Qsm::EntryPropertiesPtr,FieldFlags,bool,bool,QWidget*)");
    if (GetParam().withoutParent)
        EXPECT_EQ(constructors.withoutParent, *GetParam().withoutParent);
}

const QList<QByteArray> pageParameters{"entry", "properties", "flags", "isDefined", "creating", "parent"};

INSTANTIATE_TEST_SUITE_P(
    Pages, PageSignatures,
    ::testing::Values(SignatureRow{&Qsv::BootPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::MotherBoardPage::staticMetaObject, pageParameters, std::nullopt},
                      SignatureRow{&Qsv::VideoPage::staticMetaObject, pageParameters, std::nullopt},
                      SignatureRow{&Qsv::WifiAPPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::HybridNetcardPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::SwitchPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::VlanPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::TimePage::staticMetaObject, pageParameters, std::nullopt},
                      SignatureRow{&Qsv::QuellinPage::staticMetaObject, pageParameters, std::nullopt},
                      SignatureRow{&Qsv::WirePage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::KeyboardPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::TopologyPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::TopologyGatePage::staticMetaObject,
                                   {"entry", "entryProperties", "flags", "isDefined", "isCreating", "parent"},
                                   false},
                      SignatureRow{&Qsv::UsbPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::DetailsPage::staticMetaObject,
                                   {"item", "properties", "flags", "isDefined", "creating", "parent"},
                                   true},
                      SignatureRow{&Qsv::GeneralPage::staticMetaObject,
                                   {"p_entry", "p_properties", "p_flags", "p_isDefined", "p_creating", "p_parent"},
                                   false},
                      SignatureRow{&Qsv::DiskPage::staticMetaObject, pageParameters, false},
                      SignatureRow{&Qsv::DomainIsoPage::staticMetaObject, pageParameters, false},
                      SignatureRow{&Qsv::InputPage::staticMetaObject, pageParameters, true},
                      SignatureRow{&Qsv::NetworkPage::staticMetaObject, pageParameters, false}),
    [](const ::testing::TestParamInfo<SignatureRow>& info) {
        return std::string(info.param.page->className()).substr(5);
    });

// The sub-pages of the list pages are made through their meta-object as well: the item
// of their tab first, then the six page constructor arguments.
struct SubPageRow
{
    const QMetaObject* subPage;
    QByteArray firstName;
    std::optional<bool> withoutParent;
};

void PrintTo(const SubPageRow& row, std::ostream* os) { *os << row.subPage->className(); }

class SubPageSignatures : public ::testing::TestWithParam<SubPageRow>
{};

TEST_P(SubPageSignatures, AreInvokableWithTheItemFirst)
{
    const QMetaObject& subPage = *GetParam().subPage;
    const QByteArray name = QByteArray(subPage.className()).mid(5);
    const Constructors constructors = constructorsOf(subPage, 7);
    ASSERT_TRUE(constructors.full) << name.constData() << " offers no invokable constructor with its item first";
    EXPECT_EQ(constructors.full->methodSignature(),
              name + "(value_type,QsmClient::CatalogItem*,Qsm::EntryPropertiesPtr,FieldFlags,bool,bool,QWidget*)");
    EXPECT_EQ(constructors.full->parameterNames().join(',').toStdString(),
              (GetParam().firstName + ",entry,properties,flags,isDefined,creating,parent").toStdString());
    if (GetParam().withoutParent)
        EXPECT_EQ(constructors.withoutParent, *GetParam().withoutParent);
}

INSTANTIATE_TEST_SUITE_P(SubPages, SubPageSignatures,
                         ::testing::Values(SubPageRow{&Qsv::DiskSubPage::staticMetaObject, "disk", std::nullopt},
                                           SubPageRow{&Qsv::DomainIsoSubPage::staticMetaObject, "disk", true},
                                           SubPageRow{&Qsv::InputSubPage::staticMetaObject, "input", true},
                                           SubPageRow{&Qsv::NetworkSubPage::staticMetaObject, "netcard", true}),
                         [](const ::testing::TestParamInfo<SubPageRow>& info) {
                             return std::string(info.param.subPage->className()).substr(5);
                         });

TEST(PageSignatures, TheTimePageRebuildsItsRowsForAClockType)
{
    const QMetaObject& page = Qsv::TimePage::staticMetaObject;
    const int slot = page.indexOfSlot("changeSubPage(Qsm::ClockType)");
    ASSERT_GE(slot, 0) << "no public slot changeSubPage(Qsm::ClockType)";
    EXPECT_EQ(page.method(slot).access(), QMetaMethod::Public);
}

} // namespace
