// The page factory's lookups and the page list's buttons, offscreen, over the factory's
// own rows and over test page classes that carry the list's class information.
#include "gui/shared/widgets/entryproperties/detailspage.h"
#include "gui/shared/widgets/entryproperties/generalpage.h"
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/entry/machineentry.h"
#include "libqsmclient/entry/switchentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "testsupport/qtprinters.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/entries/machineentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologyentry.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace PageListTest {

using Qsv::FieldFlags;

class NoDesktops : public Qsv::Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/clock--32.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "lxc,vmware")

public:
    Q_INVOKABLE NoDesktops(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                           bool isDefined, bool creating, QWidget* parent)
        : Page(entry, std::move(properties), flags, isDefined, creating, parent)
    {}
};

class NoKvm : public Qsv::Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/keyboard--32.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "kvm,qemu")

public:
    Q_INVOKABLE NoKvm(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                      bool isDefined, bool creating, QWidget* parent)
        : Page(entry, std::move(properties), flags, isDefined, creating, parent)
    {}
};

// A trailing comma: an empty part, which an empty domain type matches.
class NoUntyped : public Qsv::Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/usb--32.svgh")
    Q_CLASSINFO("domainTypeBlacklist", "lxc,")

public:
    Q_INVOKABLE NoUntyped(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                          bool isDefined, bool creating, QWidget* parent)
        : Page(entry, std::move(properties), flags, isDefined, creating, parent)
    {}
};

class Everywhere : public Qsv::Page
{
    Q_OBJECT
    Q_CLASSINFO("icon", ":/icons/app--32.svgh")

public:
    Q_INVOKABLE Everywhere(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, FieldFlags flags,
                           bool isDefined, bool creating, QWidget* parent)
        : Page(entry, std::move(properties), flags, isDefined, creating, parent)
    {}
};

// Declared as the piece of the spec wrote it: newInstance never finds it.
class Qualified : public Qsv::Page
{
    Q_OBJECT

public:
    Q_INVOKABLE Qualified(QsmClient::CatalogItem* entry, Qsm::EntryPropertiesPtr properties, Qsv::FieldFlags flags,
                          bool isDefined, bool creating, QWidget* parent)
        : Page(entry, std::move(properties), flags, isDefined, creating, parent)
    {}
};

QsmClient::DomainEntry* domain(const QString& type, QObject* parent)
{
    auto slice = std::make_shared<Qsm::DomainEntry>();
    slice->shortName = QStringLiteral("vm");
    slice->type = type;
    return new QsmClient::DomainEntry(slice, parent);
}

QStringList titles(const Qsv::PageGroups& groups)
{
    QStringList result;
    for (const auto& group : groups) {
        QStringList names;
        for (const QMetaObject& page : group.second)
            names << QString::fromLatin1(page.className());
        result << group.first + QLatin1Char(':') + names.join(QLatin1Char(','));
    }
    return result;
}

// Creates a page the way the dialog does.
QObject* create(const QMetaObject& page, QsmClient::CatalogItem* item, QWidget* parent)
{
    Qsv::FieldFlags flags;
    Qsm::EntryPropertiesPtr properties;
    return page.newInstance(Q_ARG(QsmClient::CatalogItem*, item), Q_ARG(Qsm::EntryPropertiesPtr, properties),
                            Q_ARG(FieldFlags, flags), Q_ARG(bool, false), Q_ARG(bool, false), Q_ARG(QWidget*, parent));
}

// Replaces the domain row for one test and puts the factory's own row back.
struct DomainRow
{
    explicit DomainRow(const Qsv::PageGroups& groups)
        : kept(Qsv::PropertyPageFactory::getPropertiesPages(domain(QStringLiteral("kvm"), &owner)))
    {
        Qsv::PropertyPageFactory::setPropertiesPages(key, groups);
    }
    ~DomainRow() { Qsv::PropertyPageFactory::setPropertiesPages(key, kept); }
    QObject owner;
    const QString key = QStringLiteral("::Qsm::DomainEntry");
    Qsv::PageGroups kept;
};

TEST(PageFactory, GroupsByKind)
{
    QObject owner;
    const QString general = QStringLiteral("Qsv::GeneralPage");
    const QString details = QStringLiteral("Qsv::DetailsPage");
    QsmClient::FolderEntry folder(std::make_shared<Qsm::Folder>(), nullptr);
    EXPECT_EQ(titles(Qsv::PropertyPageFactory::getPropertiesPages(&folder)), QStringList{"System:" + general});
    EXPECT_EQ(titles(Qsv::PropertyPageFactory::getPropertiesPages(nullptr)), QStringList{"System:" + general});
    EXPECT_EQ(titles(Qsv::PropertyPageFactory::getPropertiesPages(domain(QStringLiteral("lxc"), &owner))),
              QStringList({"System:" + general + ",Qsv::QuellinPage,Qsv::MotherBoardPage,Qsv::TimePage,Qsv::BootPage",
                           "I/O Devices:Qsv::DomainIsoPage,Qsv::NetworkPage,Qsv::KeyboardPage,Qsv::UsbPage,"
                           "Qsv::VideoPage,Qsv::DiskPage,Qsv::InputPage",
                           "Other:" + details}));
    QsmClient::TopologyEntry topology(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), nullptr);
    EXPECT_EQ(titles(Qsv::PropertyPageFactory::getPropertiesPages(&topology)),
              QStringList({"System:" + general + ",Qsv::TopologyPage", "Other:" + details}));
    // The kind is the Slice object's: a machine entry has no row, whatever its wrapper.
    QsmClient::MachineEntry machine(std::make_shared<Qsm::MachineEntry>(), nullptr);
    EXPECT_TRUE(Qsv::PropertyPageFactory::getPropertiesPages(&machine).isEmpty());

    // A full domain row, as the page classes fill it.
    const QVector<QMetaObject> system(5, Everywhere::staticMetaObject);
    const QVector<QMetaObject> devices(7, NoKvm::staticMetaObject);
    DomainRow row({{QStringLiteral("System"), system},
                   {QStringLiteral("I/O Devices"), devices},
                   {QStringLiteral("Other"), {Qsv::DetailsPage::staticMetaObject}}});
    const auto groups = Qsv::PropertyPageFactory::getPropertiesPages(domain(QStringLiteral("vmware"), &owner));
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.at(0).first, QStringLiteral("System"));
    EXPECT_EQ(groups.at(0).second.size(), 5);
    EXPECT_EQ(groups.at(1).first, QStringLiteral("I/O Devices"));
    EXPECT_EQ(groups.at(1).second.size(), 7);
    EXPECT_EQ(groups.at(2).first, QStringLiteral("Other"));
    EXPECT_EQ(groups.at(2).second.size(), 1);
}

TEST(PageFactory, PageNames)
{
    EXPECT_EQ(Qsv::PropertyPageFactory::getPageName(Qsv::GeneralPage::staticMetaObject, QStringLiteral("x")),
              QStringLiteral("General"));
    EXPECT_EQ(Qsv::PropertyPageFactory::getPageName(Qsv::DetailsPage::staticMetaObject, QString()),
              QStringLiteral("Details"));
    for (const QString& fallback : {QString(), QStringLiteral(""), QStringLiteral("Wizard name")}) {
        const QString name = Qsv::PropertyPageFactory::getPageName(Everywhere::staticMetaObject, fallback);
        EXPECT_EQ(name, fallback);
        EXPECT_EQ(name.isNull(), fallback.isNull());
    }
}

// Every page class of every kind is made with the dialog's argument type names; a
// constructor that spells Qsv::FieldFlags is never found.
TEST(PageFactory, EveryRegisteredPageIsCreated)
{
    QObject owner;
    QWidget parent;
    QList<QsmClient::CatalogItem*> items{
        domain(QStringLiteral("kvm"), &owner), new QsmClient::SwitchEntry(std::make_shared<Qsm::SwitchEntry>(), &owner),
        new QsmClient::TopologyEntry(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), &owner),
        new QsmClient::FolderEntry(std::make_shared<Qsm::Folder>(), &owner)};
    int made = 0;
    for (QsmClient::CatalogItem* item : items) {
        for (const auto& group : Qsv::PropertyPageFactory::getPropertiesPages(item)) {
            for (const QMetaObject& page : group.second) {
                SCOPED_TRACE(page.className());
                QObject* object = create(page, item, &parent);
                auto* created = qobject_cast<Qsv::Page*>(object);
                EXPECT_NE(created, nullptr);
                EXPECT_EQ(created ? created->parentWidget() : nullptr, &parent);
                delete object;
                ++made;
            }
        }
    }
    EXPECT_GE(made, 7);
    EXPECT_EQ(create(Qualified::staticMetaObject, items.first(), &parent), nullptr);
    EXPECT_NE(create(NoKvm::staticMetaObject, items.first(), &parent), nullptr);
}

struct ListCase
{
    const char* name;
    const char* domainType; // null: a folder
    QStringList buttons;    // "class|text" per button
    const char* filler;
};

class PageLists : public ::testing::TestWithParam<ListCase>
{};

TEST_P(PageLists, ButtonsPerGroupAndDomainType)
{
    const ListCase& c = GetParam();
    Qsv::PropertyPageFactory::setPageName(NoDesktops::staticMetaObject, QStringLiteral("Time"));
    Qsv::PropertyPageFactory::setPageName(NoKvm::staticMetaObject, QStringLiteral("Keys"));
    Qsv::PropertyPageFactory::setPageName(NoUntyped::staticMetaObject, QStringLiteral("Untyped"));
    Qsv::PropertyPageFactory::setPageName(Everywhere::staticMetaObject, QStringLiteral("All"));
    const Qsv::PageGroups groups{
        {QStringLiteral("First"),
         {NoDesktops::staticMetaObject, NoKvm::staticMetaObject, NoUntyped::staticMetaObject,
          Everywhere::staticMetaObject}},
        {QStringLiteral("Second"), {NoKvm::staticMetaObject}},
    };
    QObject owner;
    QsmClient::DomainEntry* entry = c.domainType ? domain(QString::fromLatin1(c.domainType), &owner) : nullptr;
    Qsv::PageList list(groups, entry, nullptr);
    QStringList seen;
    for (QToolButton* button : list.buttons()) {
        seen << button->property("class").toString() + QLatin1Char('|') + button->text();
        EXPECT_TRUE(button->isCheckable());
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_FALSE(button->icon().isNull());
    }
    EXPECT_EQ(seen, c.buttons);
    ASSERT_FALSE(list.buttons().isEmpty());
    EXPECT_TRUE(list.buttons().first()->isChecked());
    auto* layout = qobject_cast<QVBoxLayout*>(list.layout());
    QWidget* filler = layout->itemAt(layout->count() - 1)->widget();
    EXPECT_EQ(filler->property("class").toString(), QString::fromLatin1(c.filler));
    // Both headers stay, even over a group left without buttons.
    const auto headers = list.findChildren<QLabel*>();
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(headers.at(1)->property("class").toString(), QStringLiteral("odd__background section__header"));

    // A click asks for the button's page, with the button.
    QString asked;
    QToolButton* by = nullptr;
    QObject::connect(&list, &Qsv::PageList::pageRequested, [&](const QMetaObject& page, QToolButton* button) {
        asked = QString::fromLatin1(page.className());
        by = button;
    });
    list.buttons().last()->click();
    EXPECT_EQ(asked,
              c.domainType && QByteArray(c.domainType) == "kvm" ? QStringLiteral("PageListTest::Everywhere")
                                                                : QStringLiteral("PageListTest::NoKvm"));
    EXPECT_EQ(by, list.buttons().last());
}

const QString even = QStringLiteral("even__background|");
const QString odd = QStringLiteral("odd__background|");

INSTANTIATE_TEST_SUITE_P(
    PageList, PageLists,
    ::testing::Values(
        ListCase{"folder",
                 nullptr,
                 {even + "Time", odd + "Keys", even + "Untyped", odd + "All", even + "Keys"},
                 "odd__background"},
        ListCase{"kvm", "kvm", {even + "Time", odd + "Untyped", even + "All"}, "even__background"},
        ListCase{"lxc", "lxc", {even + "Keys", odd + "All", even + "Keys"}, "odd__background"},
        ListCase{"vmware", "vmware", {even + "Keys", odd + "Untyped", even + "All", even + "Keys"}, "odd__background"},
        ListCase{"untyped", "", {even + "Time", odd + "Keys", even + "All", even + "Keys"}, "odd__background"},
        ListCase{"caseDiffers",
                 "LXC",
                 {even + "Time", odd + "Keys", even + "Untyped", odd + "All", even + "Keys"},
                 "odd__background"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageList, NoGroupsGivesOnlyTheFiller)
{
    Qsv::PageList list({}, nullptr, nullptr);
    EXPECT_TRUE(list.buttons().isEmpty());
    ASSERT_EQ(list.layout()->count(), 1);
    EXPECT_EQ(list.layout()->itemAt(0)->widget()->property("class").toString(), QStringLiteral("even__background"));
}

} // namespace PageListTest

#include "pagelist_test.moc"
