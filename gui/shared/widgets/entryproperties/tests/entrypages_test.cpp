// The device and small property pages, offscreen, over real client entries: what each
// shows, that an untouched page never changes its entry (values the widgets cannot
// offer or hold are kept), and the pages' own rules (bus confirmation, CD-ROM targets
// in the boot order, the one-input rule, the disk download's failure path).
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/common/spoilerwidget.h"
#include "gui/shared/widgets/entryproperties/diskpage.h"
#include "gui/shared/widgets/entryproperties/domainisopage.h"
#include "gui/shared/widgets/entryproperties/hybridnetcardpage.h"
#include "gui/shared/widgets/entryproperties/inputpage.h"
#include "gui/shared/widgets/entryproperties/keyboardpage.h"
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"
#include "gui/shared/widgets/entryproperties/quellinpage.h"
#include "gui/shared/widgets/entryproperties/tests/pagepass.h"
#include "gui/shared/widgets/entryproperties/topologygatepage.h"
#include "gui/shared/widgets/entryproperties/topologypage.h"
#include "gui/shared/widgets/entryproperties/usbpage.h"
#include "gui/shared/widgets/entryproperties/videopage.h"
#include "gui/shared/widgets/entryproperties/wirepage.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/hybridcardentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/entry/topologygateentry.h"
#include "libqsmclient/entry/wireentry.h"
#include "testsupport/modalbox.h"
#include "testsupport/qtprinters.h"


#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/topologyentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wireentry.h"
#include "common/slice/entries/wireentryproperties.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Qsv::FieldFlags;

using Qsv::Test::pagePass;

// Builds a file-backed qcow2 disk whose sizes are fixed; a caller chooses only the four strings.
// The CD-ROM cases use it too, so their drives also start with this format and these sizes.
Qsm::Disk pagesDisk(const QString& device, const QString& source, const QString& target, const QString& bus)
{
    Qsm::Disk disk;
    disk.type = QStringLiteral("file");
    disk.device = device;
    disk.source = source;
    disk.target = target;
    disk.bus = bus;
    disk.driverName = QStringLiteral("qemu");
    disk.format = QStringLiteral("qcow2");
    // Sizes are in bytes. The disk tab test checks the text made from this pair, so a change here
    // has to be matched there.
    disk.size = 65536;
    disk.virtualSize = 8589934592LL;
    return disk;
}

// The base domain for the tests. Its video model, keymap, USB type, input and disk bus are offered
// by pagesDescriptor(), so a test can make one value unlisted by editing that value alone. It has
// no CD-ROM, which is why a CD-ROM page over it starts with the placeholder tab.
std::shared_ptr<Qsm::DomainEntry> pagesDomainSlice(const QString& type)
{
    auto slice = std::make_shared<Qsm::DomainEntry>();
    slice->type = type;
    slice->video.modelType = QStringLiteral("virtio");
    slice->graphics.keymap = QStringLiteral("fr");
    slice->usbControllerType = QStringLiteral("USB 2");
    slice->usbRedirectionCount = 2;
    slice->inputs = {Qsm::Input{QStringLiteral("tablet"), QStringLiteral("usb")}};
    slice->disks = {pagesDisk(QStringLiteral("disk"), QStringLiteral("debian.qcow2"), QStringLiteral("vda"),
                              QStringLiteral("virtio"))};
    // Names the target of the disk above, so the CD-ROM tests can put drive names around an entry
    // that must stay as it is.
    slice->bootOrder = {QStringLiteral("vda")};
    return slice;
}

// The choices the pages may offer. Order matters: new tabs are expected to start from the first
// entry, "ide" for a CD-ROM and "tablet" on "usb" for an input. The tests also rely on what is
// absent here, such as "bochs", "ja", "USB 4" and the "scsi" bus.
std::shared_ptr<Qsm::DomainEntryProperties> pagesDescriptor()
{
    auto properties = std::make_shared<Qsm::DomainEntryProperties>();
    properties->videoModelTypes = {QStringLiteral("virtio"), QStringLiteral("vga"), QStringLiteral("qxl")};
    properties->keymaps = {QStringLiteral("en-us"), QStringLiteral("fr"), QStringLiteral("de")};
    properties->usbControllerTypes = {QStringLiteral("USB 1"), QStringLiteral("USB 2"), QStringLiteral("USB 3")};
    properties->diskBuses = {QStringLiteral("virtio"), QStringLiteral("ide"), QStringLiteral("sata")};
    properties->cdromBuses = {QStringLiteral("ide"), QStringLiteral("sata")};
    properties->inputTypes = {QStringLiteral("tablet"), QStringLiteral("mouse"), QStringLiteral("keyboard")};
    properties->inputBuses = {QStringLiteral("usb"), QStringLiteral("ps2")};
    properties->cdromMaxCount = 4;
    return properties;
}

// The captions of a form in row order (spanning rows give their widget's class name).
QStringList formCaptions(QWidget* page)
{
    QStringList captions;
    // A page laid out by anything but a QFormLayout gives null here. The loop condition tests for
    // that, so the result is then an empty list and not a crash.
    auto* form = qobject_cast<QFormLayout*>(page->layout());
    for (int row = 0; form && row < form->rowCount(); ++row) {
        // QFormLayout returns no label item for a row that one widget spans, so such rows fall
        // through to the spanning lookup below.
        QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
        if (label && label->widget()) {
            captions << qobject_cast<QLabel*>(label->widget())->text();
        } else if (QLayoutItem* span = form->itemAt(row, QFormLayout::SpanningRole)) {
            // A row may be spanned by a layout and not a widget. It has no class name to give and
            // is left out, so the result can be shorter than rowCount().
            if (span->widget())
                captions << QString::fromLatin1(span->widget()->metaObject()->className());
        }
    }
    return captions;
}

// Searches the whole widget tree under the page for an exact text match and returns the first
// label found. It therefore also reaches units, values and captions inside a spoiler or a tab.
// Trailing spaces count: "Source: " does not match "Source". When several tabs carry the same
// caption, pass the tab and not the page.
QLabel* captionOf(QWidget* page, const QString& text)
{
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

// Reaches an input widget through its caption's buddy, so it works only for captions tied to their
// field with setBuddy(). A missing caption and a caption without a buddy both give null, and
// qobject_cast passes null on, so one null check in the test covers both.
QWidget* fieldOf(QWidget* page, const QString& caption)
{
    QLabel* label = captionOf(page, caption);
    return label ? label->buddy() : nullptr;
}

// ----- Untouched pages -----

struct UntouchedCase
{
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Makes the page over an entry owned by `owner`, with the edge values stored; returns
    // a check of the entry after the pass.
    std::function<std::function<void()>(QObject* owner, std::unique_ptr<Qsv::Page>& page)> make;
};

// Holds no state: the parameter's make() does the setup and hands back the check, so a new page is
// covered by adding one more case.
class UntouchedPage : public ::testing::TestWithParam<UntouchedCase>
{};

TEST_P(UntouchedPage, KeepsEveryStoredValue)
{
    // Declared before the page so that it is destroyed after it. The entry belongs to this object,
    // and the page works on that entry until it is gone itself.
    QObject owner;
    std::unique_ptr<Qsv::Page> page;
    // Must run before the page is used, as make() fills `page` through the reference. The returned
    // check holds a raw pointer to the entry, which stays valid as long as `owner` lives.
    const auto check = GetParam().make(&owner, page);
    ASSERT_NE(page, nullptr);
    // Unchanged means no setter stored anything.
    EXPECT_EQ(pagePass(*page), QsmClient::Unchanged);
    // An ASSERT inside the check leaves only the lambda, so the second pass below still runs after
    // a fatal failure there.
    check();
    // Catches a page whose first pass reports no change but leaves the page or the entry in a
    // state that the next pass would write.
    EXPECT_EQ(pagePass(*page), QsmClient::Unchanged) << "a second pass";
}

// Wraps an edited copy of the base domain in a client entry. The edit works on the plain slice
// before the entry exists, so values go in without passing through the entry's setters. The
// returned pointer is a child of `owner` and must not be deleted by the caller.
QsmClient::DomainEntry* pagesDomain(QObject* owner, const std::function<void(Qsm::DomainEntry&)>& edit,
                                    const QString& type = QStringLiteral("kvm"))
{
    auto slice = pagesDomainSlice(type);
    edit(*slice);
    return new QsmClient::DomainEntry(slice, owner);
}

// Builds a page of type P behind the base pointer, which lets one table hold pages of different
// kinds. The defaults describe an editable page over an entry that is neither defined nor being
// created, with the full descriptor. Pass nullptr for `properties` to test a page that has no
// lists to offer.
template<class P>
std::unique_ptr<Qsv::Page> pagesMake(QsmClient::CatalogItem* entry,
                                     Qsm::EntryPropertiesPtr properties = pagesDescriptor(), FieldFlags flags = {},
                                     bool isDefined = false, bool creating = false)
{
    // The last argument is the parent widget. It stays null because the unique_ptr is the sole
    // owner; a parent would delete the page a second time.
    return std::make_unique<P>(entry, std::move(properties), flags, isDefined, creating, nullptr);
}

// Each case stores something the page's widgets may be unable to represent: a choice missing from
// the list, a number beyond a spin box's range, or a value with no usable list at all. A page that
// writes back whatever its widget happens to show would fail here, either by the pass result or by
// the check.
INSTANTIATE_TEST_SUITE_P(EntryPages, UntouchedPage,
                         ::
                             testing::Values(UntouchedCase{"unofferedVideoModelOnKvm",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto* d = pagesDomain(o, [](Qsm::DomainEntry& s) {
                                                                   // "bochs" is not among the descriptor's video
                                                                   // models. A box that falls back to its first item
                                                                   // would turn it into "virtio" on the next pass.
                                                                   s.video.modelType = "bochs";
                                                               });
                                                               page = pagesMake<Qsv::VideoPage>(d);
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getVideoModelType(),
                                                                             QStringLiteral("bochs"));
                                                               });
                                                           }},
                                             UntouchedCase{"videoWithoutDescriptor",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               // On "qemu" the video box is editable, so this
                                                               // covers the free-text path with an empty list. The
                                                               // stored "virtio" has to survive although nothing
                                                               // offers it.
                                                               auto* d = pagesDomain(
                                                                   o, [](Qsm::DomainEntry&) {}, QStringLiteral("qemu"));
                                                               page = pagesMake<Qsv::VideoPage>(d, nullptr);
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getVideoModelType(),
                                                                             QStringLiteral("virtio"));
                                                               });
                                                           }},
                                             UntouchedCase{"unofferedKeymap",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               // Uses "vmware" because the keyboard page names kvm
                                                               // and qemu in its domain type blacklist, which the
                                                               // factory test below reads.
                                                               auto* d = pagesDomain(
                                                                   o,
                                                                   [](Qsm::DomainEntry& s) { s.graphics.keymap = "ja"; },
                                                                   QStringLiteral("vmware"));
                                                               page = pagesMake<Qsv::KeyboardPage>(d);
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getKeymap(), QStringLiteral("ja"));
                                                               });
                                                           }},
                                             UntouchedCase{"keymapWithForeignDescriptor",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto* d = pagesDomain(
                                                                   o, [](Qsm::DomainEntry&) {},
                                                                   QStringLiteral("vmware"));
                                                               // Hands a domain page the descriptor of a wire. The
                                                               // page has to take this as having no keymaps to
                                                               // offer and leave "fr" alone.
                                                               page = pagesMake<Qsv::KeyboardPage>(
                                                                   d, std::make_shared<Qsm::WireEntryProperties>());
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getKeymap(), QStringLiteral("fr"));
                                                               });
                                                           }},
                                             UntouchedCase{"unofferedUsbVersionAndCountAbove99",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto* d = pagesDomain(o, [](Qsm::DomainEntry& s) {
                                                                   s.usbControllerType = "USB 4";
                                                                   // A spin box clamps a value above its maximum. With
                                                                   // the limit of 99 that the case name gives, it would
                                                                   // hold 99, so writing the widget's value back would
                                                                   // turn 150 into 99.
                                                                   s.usbRedirectionCount = 150;
                                                               });
                                                               page = pagesMake<Qsv::UsbPage>(d);
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getUsbControllerType(),
                                                                             QStringLiteral("USB 4"));
                                                                   EXPECT_EQ(d->getUsbRedirectionCount(), 150);
                                                               });
                                                           }},
                                             UntouchedCase{"platformOfEveryRowOnKvm",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               // Fills the node key and the shared folder so that
                                                               // those rows hold something other than their
                                                               // defaults. The check below reads only the type and
                                                               // the node key; a changed folder flag would show up
                                                               // as a pass result other than Unchanged.
                                                               auto* d = pagesDomain(o, [](Qsm::DomainEntry& s) {
                                                                   s.nodeKey = "node-7";
                                                                   s.sharedFolder = true;
                                                               });
                                                               page = pagesMake<Qsv::QuellinPage>(d);
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getType(), QStringLiteral("kvm"));
                                                                   EXPECT_EQ(d->getNodeKey(), QStringLiteral("node-7"));
                                                               });
                                                           }},
                                             UntouchedCase{
                                                 "unofferedCdromSourceAndBus",
                                                 [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                     auto* d = pagesDomain(o, [](Qsm::DomainEntry& s) {
                                                         // The targets already match the tab order, xvda for
                                                         // the first tab and xvdb for the second, so the page
                                                         // has no drive to rename and the pass can be
                                                         // Unchanged. The first drive has an unlisted source
                                                         // and bus, while the second has a blank source and a
                                                         // listed bus.
                                                         s.cdroms = {pagesDisk("cdrom", "install.iso", "xvda", "scsi"),
                                                                     pagesDisk("cdrom", "", "xvdb", "ide")};
                                                         // The CD-ROM comes before the disk, so a page that
                                                         // rebuilt the order from its own lists could be told
                                                         // apart from one that keeps it.
                                                         s.bootOrder = {"xvda", "vda"};
                                                     });
                                                     page = pagesMake<Qsv::DomainIsoPage>(d);
                                                     return std::function<void()>([d] {
                                                         ASSERT_EQ(d->getCdroms().size(), 2);
                                                         EXPECT_EQ(d->getCdroms().at(0).source,
                                                                   QStringLiteral("install.iso"));
                                                         EXPECT_EQ(d->getCdroms().at(0).bus, QStringLiteral("scsi"));
                                                         EXPECT_EQ(d->getBootOrder(), (QStringList{"xvda", "vda"}));
                                                     });
                                                 }},
                                             UntouchedCase{"unofferedInputTypeAndBus",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto* d = pagesDomain(o, [](Qsm::DomainEntry& s) {
                                                                   // Pairs an unlisted input with a listed one, so
                                                                   // keeping the first cannot depend on the whole list
                                                                   // being unlisted.
                                                                   s.inputs = {Qsm::Input{"joystick", "virtio"},
                                                                               Qsm::Input{"tablet", "usb"}};
                                                               });
                                                               page = pagesMake<Qsv::InputPage>(d);
                                                               return std::function<void()>([d] {
                                                                   ASSERT_EQ(d->getInputs().size(), 2);
                                                                   EXPECT_EQ(d->getInputs().at(0).type,
                                                                             QStringLiteral("joystick"));
                                                                   EXPECT_EQ(d->getInputs().at(0).bus,
                                                                             QStringLiteral("virtio"));
                                                               });
                                                           }},
                                             UntouchedCase{"unofferedDiskBus",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto* d = pagesDomain(
                                                                   o,
                                                                   [](Qsm::DomainEntry& s) {
                                                                       // "usb" is not among the descriptor's disk buses. A
                                                                       // change of bus opens a confirmation box, and
                                                                       // nothing here answers one, so filling the page must
                                                                       // not count as a change or the test would hang.
                                                                       s.disks.front().bus = "usb";
                                                                   },
                                                                   QStringLiteral("vmware"));
                                                               page = pagesMake<Qsv::DiskPage>(d);
                                                               return std::function<void()>([d] {
                                                                   EXPECT_EQ(d->getDisks().front().bus,
                                                                             QStringLiteral("usb"));
                                                               });
                                                           }},
                                             UntouchedCase{"wireBeyondTheRanges",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto slice = std::make_shared<Qsm::WireEntry>();
                                                               auto* w = new QsmClient::WireEntry(slice, o);
                                                               // The four values lie outside the ranges of their
                                                               // fields. Clamped by the spin boxes they would
                                                               // become 1500, 999, 0 and 1000000, so reading the
                                                               // numbers back shows whether the page wrote a
                                                               // clamped value. The setters themselves store them
                                                               // unclamped.
                                                               w->setMtuLR(9000);
                                                               w->setDelayRL(1500);
                                                               w->setLossLR(-3);
                                                               w->setBandwidthRL(2000000);
                                                               page = pagesMake<Qsv::WirePage>(w, nullptr);
                                                               return std::function<void()>([w] {
                                                                   EXPECT_EQ(w->getMtuLR(), 9000);
                                                                   EXPECT_EQ(w->getDelayRL(), 1500);
                                                                   EXPECT_EQ(w->getLossLR(), -3);
                                                                   EXPECT_EQ(w->getBandwidthRL(), 2000000);
                                                               });
                                                           }},
                                             UntouchedCase{"gateOnAnUnknownNetworkWithoutAGateManager",
                                                           [](QObject* o, std::unique_ptr<Qsv::Page>& page) {
                                                               auto slice = std::make_shared<Qsm::TopologyGateEntry>();
                                                               auto* g = new QsmClient::TopologyGateEntry(slice, o);
                                                               // Written to the slice after the entry was made and
                                                               // read back through the entry in the check, so this
                                                               // case depends on the entry sharing the slice.
                                                               slice->networkName = QStringLiteral("lab-gate");
                                                               // With no gate manager there is no network list to
                                                               // find "lab-gate" in. The name must still pass as it
                                                               // is; only an empty name is refused, as the gate
                                                               // page test further down shows.
                                                               page = pagesMake<Qsv::TopologyGatePage>(g, nullptr);
                                                               return std::function<void()>([g] {
                                                                   EXPECT_EQ(g->getNetworkName(),
                                                                             QStringLiteral("lab-gate"));
                                                               });
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- What the small pages show -----

struct PlatformRowsCase
{
    const char* type;
    // Captions above the spoiler, top to bottom. The spoiler itself is not listed, as the test
    // takes it off before comparing.
    QStringList rows;
    // Captions inside the spoiler, in the order their labels were created. Empty means the spoiler
    // is there but holds no captioned field.
    QStringList advanced;
};

class PlatformRows : public ::testing::TestWithParam<PlatformRowsCase>
{};

// A stored value the list lacks stays current as nothing, and shows as the placeholder:
// the box is never blank over a value the entry holds.
TEST(EntryPages, StoredValuesTheListLacksShowAsPlaceholders)
{
    // One kept value: how to store it, which page shows it, the caption that leads to its box and
    // the text the box must paint.
    struct Case
    {
        const char* type;
        std::function<void(Qsm::DomainEntry&)> edit;
        std::function<std::unique_ptr<Qsv::Page>(QsmClient::DomainEntry*)> make;
        // Compared exactly with the label's text, which is why the CD-ROM captions in the table
        // keep their trailing space.
        QString caption;
        QString shown;
    };
    // Every case makes just one value unlisted. The CD-ROM source case therefore uses the listed
    // bus "ide", and the bus case uses a blank source with the unlisted "scsi".
    const std::vector<Case> cases{
        {"vmware", [](Qsm::DomainEntry& s) { s.graphics.keymap = "ja"; },
         [](QsmClient::DomainEntry* d) { return pagesMake<Qsv::KeyboardPage>(d); }, QStringLiteral("Keyboard layout"),
         QStringLiteral("ja")},
        {"kvm", [](Qsm::DomainEntry& s) { s.usbControllerType = "USB 4"; },
         [](QsmClient::DomainEntry* d) { return pagesMake<Qsv::UsbPage>(d); }, QStringLiteral("USB controller version"),
         QStringLiteral("USB 4")},
        {"kvm", [](Qsm::DomainEntry& s) { s.video.modelType = "bochs"; },
         [](QsmClient::DomainEntry* d) { return pagesMake<Qsv::VideoPage>(d); }, QStringLiteral("Video card"),
         QStringLiteral("bochs")},
        {"kvm", [](Qsm::DomainEntry& s) { s.cdroms = {pagesDisk("cdrom", "install.iso", "xvda", "ide")}; },
         [](QsmClient::DomainEntry* d) { return pagesMake<Qsv::DomainIsoPage>(d); }, QStringLiteral("Source: "),
         QStringLiteral("install.iso")},
        {"kvm", [](Qsm::DomainEntry& s) { s.cdroms = {pagesDisk("cdrom", "", "xvda", "scsi")}; },
         [](QsmClient::DomainEntry* d) { return pagesMake<Qsv::DomainIsoPage>(d); }, QStringLiteral("Bus: "),
         QStringLiteral("scsi")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.shown.toStdString());
        // A fresh owner for each round, declared before the page, so the round's page goes first
        // and its entry after it.
        QObject owner;
        auto* domain = pagesDomain(&owner, each.edit, QString::fromLatin1(each.type));
        std::unique_ptr<Qsv::Page> page = each.make(domain);
        auto* box = qobject_cast<QComboBox*>(fieldOf(page.get(), each.caption));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentIndex(), box->count() - 1);
        // Checks the painted text, since QComboBox::currentText() does not report a placeholder.
        EXPECT_TRUE(Qsv::Test::paintsText(box, each.shown)) << "the box does not show the kept value";
        // Showing the kept value must not count as an edit, so a pass straight after painting
        // still has nothing to store.
        EXPECT_EQ(pagePass(*page), QsmClient::Unchanged);
    }
}

// Compares the rows in two parts: first the captions of the outer form, then the captions inside
// the spoiler, which formCaptions() cannot see because it reads only the page's own layout.
TEST_P(PlatformRows, FollowTheDomainType)
{
    const PlatformRowsCase& c = GetParam();
    QObject owner;
    auto* d = pagesDomain(
        &owner, [](Qsm::DomainEntry&) {}, QString::fromLatin1(c.type));
    // No descriptor is given, so the rows can depend only on the entry and the page's flags.
    Qsv::QuellinPage page(d, nullptr, {}, false, false, nullptr);
    QStringList rows = formCaptions(&page);
    // takeLast() must not be called on an empty list, so an empty result has to stop the test
    // here.
    ASSERT_FALSE(rows.isEmpty());
    // The spoiler spans its row and so appears under its class name. Taking it off checks that it
    // comes last and leaves only the captions for the next comparison.
    EXPECT_EQ(rows.takeLast(), QStringLiteral("Qsv::SpoilerWidget"));
    EXPECT_EQ(rows, c.rows);
    auto* spoiler = page.findChild<Qsv::SpoilerWidget*>();
    QStringList advanced;
    for (QLabel* label : spoiler->findChildren<QLabel*>()) {
        // The spoiler may hold labels of its own, such as a heading. Only a label with a buddy is
        // the caption of a field.
        if (label->buddy())
            advanced << label->text();
    }
    EXPECT_EQ(advanced, c.advanced);
}

// The types differ by small steps. "lxc" lacks "Immutable" and "Display recording", "kvm" has them
// and adds "Hypervisor type" to the advanced rows, "xen" is like "kvm" without that row, and
// "vmware" keeps only "Template".
INSTANTIATE_TEST_SUITE_P(EntryPages, PlatformRows,
                         ::testing::Values(PlatformRowsCase{"vmware", {"Template"}, {}},
                                           PlatformRowsCase{
                                               "lxc",
                                               {"Shared folder", "Serial port for action manager", "Template"},
                                               {"Node key", "Add Spice channel"}},
                                           PlatformRowsCase{"kvm",
                                                            {"Shared folder", "Immutable", "Display recording",
                                                             "Serial port for action manager", "Template"},
                                                            {"Node key", "Add Spice channel", "Hypervisor type"}},
                                           PlatformRowsCase{"xen",
                                                            {"Shared folder", "Immutable", "Display recording",
                                                             "Serial port for action manager", "Template"},
                                                            {"Node key", "Add Spice channel"}}),
                         [](const auto& info) { return std::string(info.param.type); });

// Opens two pages over the same entry that differ only in the `creating` argument, so the enabled
// state of the box can come from nothing else.
TEST(EntryPages, HypervisorTypeIsChosenOnlyWhileCreating)
{
    QObject owner;
    auto* d = pagesDomain(
        &owner, [](Qsm::DomainEntry&) {}, QStringLiteral("qemu"));
    Qsv::QuellinPage dialog(d, nullptr, {}, false, false, nullptr);
    // The row sits inside the spoiler. fieldOf() still finds it, as it searches the page's
    // descendants and not just its form.
    auto* box = qobject_cast<QComboBox*>(fieldOf(&dialog, QStringLiteral("Hypervisor type")));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->currentText(), QStringLiteral("qemu"));
    Qsv::QuellinPage wizard(d, nullptr, {}, false, true, nullptr);
    box = qobject_cast<QComboBox*>(fieldOf(&wizard, QStringLiteral("Hypervisor type")));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEnabled());
    box->setCurrentIndex(box->findText(QStringLiteral("kvm")));
    // Qt emits activated() only when a user picks an item, not after setCurrentIndex(). Sending it
    // by hand makes the choice look like a user's to a page that listens for that signal.
    Q_EMIT box->activated(box->currentIndex());
    EXPECT_EQ(pagePass(wizard), QsmClient::Changed);
    // The type reaches the entry through the pass, which is why it is read after pagePass() and
    // not straight after the choice.
    EXPECT_EQ(d->getType(), QStringLiteral("kvm"));
}

// Covers the editable box: an unlisted model is added behind the offered ones, and typed text is
// stored as typed, whether or not the list has it.
TEST(EntryPages, VideoOnQemuIsFreeTextWithTheUnlistedModelLastAndCurrent)
{
    QObject owner;
    auto* d = pagesDomain(
        &owner, [](Qsm::DomainEntry& s) { s.video.modelType = "ramfb"; }, QStringLiteral("qemu"));
    Qsv::VideoPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    auto* box = qobject_cast<QComboBox*>(fieldOf(&page, QStringLiteral("Video card")));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEditable());
    // The descriptor offers three models, so "ramfb" becomes the fourth item, at index 3, and is
    // the current one.
    EXPECT_EQ(box->itemText(box->count() - 1), QStringLiteral("ramfb"));
    EXPECT_EQ(box->currentIndex(), box->count() - 1);
    box->lineEdit()->setText(QStringLiteral("cirrus"));
    // QLineEdit emits textEdited() for typing but not for setText(), so the signal is sent by hand
    // to stand for a user's input.
    Q_EMIT box->lineEdit()->textEdited(QStringLiteral("cirrus"));
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(d->getVideoModelType(), QStringLiteral("cirrus"));

    // Anything but exactly "qemu" chooses from the list only.
    auto* other = pagesDomain(
        &owner, [](Qsm::DomainEntry&) {}, QStringLiteral("QEMU"));
    // "QEMU" in capitals must not open the box for free text: the type is compared with case.
    Qsv::VideoPage fixed(other, pagesDescriptor(), {}, false, false, nullptr);
    EXPECT_FALSE(qobject_cast<QComboBox*>(fieldOf(&fixed, QStringLiteral("Video card")))->isEditable());
}

// A key the range refuses is said on the page's refusal line, not silently dropped, until
// the field's editing ends (a Return just after it keeps it said); keys the range takes say
// nothing.
TEST(EntryPages, WireFieldsSayWhatTheyRefuse)
{
    QObject owner;
    auto* w = new QsmClient::WireEntry(std::make_shared<Qsm::WireEntry>(), &owner);
    // The fourth argument marks the wire as defined. Its fields must still take keys, because a
    // link can be changed while it is in use.
    Qsv::WirePage page(w, nullptr, {}, true, false, nullptr);
    page.show();
    // The page has to be on screen before the checks. A label inside a window that was not shown
    // reports isVisible() as false, so the refusal line would look empty whatever the page did.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page)) << "the wire page was not shown";
    const QList<QSpinBox*> spins = page.findChildren<QSpinBox*>();
    // Five rows with two directions each. The boxes come row by row, left to right before right to
    // left, so 0 and 1 are delay, 2 and 3 loss, 4 and 5 dup, 6 and 7 bandwidth, 8 and 9 MTU. The
    // indexes in the table rely on this order.
    ASSERT_EQ(spins.size(), 10);
    auto* line = page.findChild<QLabel*>(QStringLiteral("refusedLabel"));
    ASSERT_TRUE(line);
    const struct
    {
        const char* what;
        // Index into `spins`: 0 is the delay and 2 the loss, both from left to right.
        int spin;
        QString keys;
        // The value after typing. A negative number means that no key was taken, so the field
        // keeps the value and the selection it had before.
        int value;
        QString tip; // empty: none
    } cases[] = {
        // The field keeps the 15 it took, not selected for the next key to replace.
        {"150 in a loss of at most 100", 2, "150", 15, "150 was refused: the value must be between 0 and 100."},
        {"a minus sign in a delay from 0", 0, "-", -1,
         "A negative value was refused: the value must be between 0 and 999."},
        {"42 in range", 2, "42", 42, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSpinBox* spin = spins.at(c.spin);
        // Read before typing, as a case in which the first key is refused must end with exactly
        // this value.
        const int before = spin->value();
        spin->setFocus();
        // With the old text selected, the first accepted key replaces it. For "150" with a maximum
        // of 100 the field goes to 1, then 15, and the final 0 is refused, which leaves 15.
        spin->selectAll();
        QTest::keyClicks(spin, c.keys);
        EXPECT_EQ(spin->value(), c.value < 0 ? before : c.value);
        // The text must equal the number, so a refused character cannot remain visible in the
        // field while the value ignores it.
        EXPECT_EQ(spin->text(), QString::number(spin->value()));
        // An accepted key replaces the selected text and ends the selection. A refused first key,
        // such as the minus sign, must leave the selection alone, so the next key still replaces
        // the old text.
        EXPECT_EQ(spin->findChild<QLineEdit*>()->hasSelectedText(), c.value < 0) << "selection changed";
        // A hidden line counts as empty text, so one comparison covers both the cases with a
        // message and the case without one.
        EXPECT_EQ(line->isVisible() ? Qsv::Test::shownText(line) : QString(), c.tip);
        if (!c.tip.isEmpty())
            Qsv::Test::saveScreenshot(&page, QStringLiteral("wire-page-refusal"));
        // The first Return over a refusal only ends the typing; the next ends the editing,
        // and the refusal stays said until the field is edited again.
        QTest::keyClick(spin, Qt::Key_Return);
        EXPECT_EQ(line->isVisible() ? Qsv::Test::shownText(line) : QString(), c.tip) << "a Return hid the refusal";
        QTest::keyClick(spin, Qt::Key_Return);
        EXPECT_EQ(line->isVisible() ? Qsv::Test::shownText(line) : QString(), c.tip) << "the editing's end hid it";
        // The line goes away only if this key is accepted, so the 7 has to replace the field's
        // text. Added behind the 15 it would make 157, which is above 100 and would be refused
        // again.
        QTest::keyClicks(spin, QStringLiteral("7"));
        EXPECT_FALSE(line->isVisible()) << "still said once its field was mended";
        // Ends the editing so that the next case starts on a settled field; the first and last
        // cases type into the same loss box.
        QTest::keyClick(spin, Qt::Key_Return);
    }
}

// Checks the layout, the limits and the direction of the values on one page, then stores a change,
// and last opens a read-only page over the same wire.
TEST(EntryPages, WireShowsBothDirectionsWithUnitsAndMaximaAndHonoursReadOnly)
{
    QObject owner;
    auto* w = new QsmClient::WireEntry(std::make_shared<Qsm::WireEntry>(), &owner);
    // A name that looks like markup. It is used below to check that the label shows the characters
    // themselves.
    w->setFromEntity(QStringLiteral("<b>router</b>"));
    w->setToEntity(QStringLiteral("pc"));
    // Two different numbers for the two directions, so a page that swapped them or showed one
    // twice would fail further down.
    w->setBandwidthLR(2500);
    w->setBandwidthRL(125);
    // Defined: still editable, as link quality changes live.
    Qsv::WirePage page(w, nullptr, {}, true, false, nullptr);
    EXPECT_EQ(formCaptions(&page), (QStringList{"Delay", "Loss", "Dup", "Bandwidth", "MTU", "L (left)", "R (right)"}));
    // The direction headings and the units are not among the captions formCaptions() returned, so
    // they are looked up by their text.
    EXPECT_NE(captionOf(&page, QStringLiteral("L→R")), nullptr);
    EXPECT_NE(captionOf(&page, QStringLiteral("R→L")), nullptr);
    for (const char* unit : {"ms", "%", "kB/s", "bytes"})
        EXPECT_NE(captionOf(&page, QString::fromUtf8(unit)), nullptr) << unit;
    QList<QSpinBox*> spins = page.findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 10);
    // Pairs of limits in the order of the rows, one for each direction: delay, loss, dup,
    // bandwidth and MTU.
    const QList<int> maxima{999, 999, 100, 100, 99, 99, 1000000, 1000000, 1500, 1500};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(spins.at(i)->maximum(), maxima.at(i)) << "spin box " << i;
        EXPECT_FALSE(spins.at(i)->isReadOnly());
    }
    // Boxes 6 and 7 are the two bandwidths. 2500 was set for left to right, so finding it in box 6
    // also confirms which direction comes first.
    EXPECT_EQ(spins.at(6)->value(), 2500);
    EXPECT_EQ(spins.at(7)->value(), 125);
    QLabel* left = captionOf(&page, QStringLiteral("<b>router</b>"));
    ASSERT_NE(left, nullptr);
    // QLabel guesses the format by default and would draw this name as a bold "router". Plain text
    // keeps the tags visible.
    EXPECT_EQ(left->textFormat(), Qt::PlainText);
    // Box 8 is the MTU from left to right, and 1400 lies below its maximum of 1500, so the box
    // takes the value unclamped.
    spins.at(8)->setValue(1400);
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(w->getMtuLR(), 1400);

    // The ReadOnly flag locks the fields; being defined does not, as the first page showed. The
    // boxes are set read-only and not disabled.
    Qsv::WirePage readOnly(w, nullptr, Qsv::ReadOnly, false, false, nullptr);
    for (QSpinBox* spin : readOnly.findChildren<QSpinBox*>())
        EXPECT_TRUE(spin->isReadOnly());
}

// Three small pages in one test: the rows of each, then a pass that stores, stores nothing or is
// refused.
TEST(EntryPages, HybridCardTopologyAndGateRows)
{
    QObject owner;
    auto* card = new QsmClient::HybridNetcardEntry(std::make_shared<Qsm::HybridNetcardEntry>(), &owner);
    Qsv::HybridNetcardPage cardPage(card, nullptr, {}, false, false, nullptr);
    EXPECT_EQ(formCaptions(&cardPage), (QStringList{"Node name", "Plug index"}));
    // The entry starts from an empty slice, so both texts differ from what is stored and go into
    // it in one pass.
    qobject_cast<QLineEdit*>(fieldOf(&cardPage, QStringLiteral("Node name")))->setText(QStringLiteral("node b"));
    qobject_cast<QLineEdit*>(fieldOf(&cardPage, QStringLiteral("Plug index")))->setText(QStringLiteral("eth2"));
    EXPECT_EQ(pagePass(cardPage), QsmClient::Changed);
    EXPECT_EQ(card->getNodeName(), QStringLiteral("node b"));
    EXPECT_EQ(card->getPlugIndex(), QStringLiteral("eth2"));

    auto* topology = new QsmClient::TopologyEntry(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), &owner);
    Qsv::TopologyPage topologyPage(topology, nullptr, {}, false, false, nullptr);
    EXPECT_EQ(formCaptions(&topologyPage), QStringList{"Persistent"});
    auto* persistent = qobject_cast<QCheckBox*>(fieldOf(&topologyPage, QStringLiteral("Persistent")));
    // Two clicks bring the box back to its stored state. The pass must compare the box with the
    // entry and not remember that it was touched.
    persistent->click();
    persistent->click();
    EXPECT_EQ(pagePass(topologyPage), QsmClient::Unchanged) << "toggled twice writes nothing";
    persistent->click();
    // The third click leaves the box on the other state, so this pass has a difference to store.
    EXPECT_EQ(pagePass(topologyPage), QsmClient::Changed);
    EXPECT_TRUE(topology->getIsPersistent());

    // No gate manager and no name: nothing to offer, and the empty name is refused.
    auto* gate = new QsmClient::TopologyGateEntry(std::make_shared<Qsm::TopologyGateEntry>(), &owner);
    Qsv::TopologyGatePage gatePage(gate, nullptr, {}, false, false, nullptr);
    EXPECT_EQ(formCaptions(&gatePage), QStringList{"Network"});
    // An empty name is Invalid, while the kept "lab-gate" above passes as Unchanged. The refusal
    // is about a missing name, not about a name the page cannot find in a list.
    EXPECT_EQ(pagePass(gatePage), QsmClient::Invalid);
    // A refused field is marked by colouring its caption. The style sheet is compared as a whole
    // string, so a change of colour or spacing has to be made here too.
    EXPECT_EQ(captionOf(&gatePage, QStringLiteral("Network"))->styleSheet(), QStringLiteral("color: darkred;"));
}

// Checks which pages the factory gives for a domain and a wire, and the domain types that the
// keyboard page excludes.
TEST(EntryPages, FactoryListsThePagesOfEachKind)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry&) {});
    // The domain is "kvm", yet "Keyboard" is expected in the list below even though that page's
    // blacklist names kvm. The factory lists pages by the kind of entry; the domain type is not
    // applied at this step.
    const Qsv::PageGroups groups = Qsv::PropertyPageFactory::getPropertiesPages(d);
    // The names of the groups' pages are put in one list, so the test does not depend on which
    // group holds a page.
    QStringList names;
    for (const Qsv::PageGroup& group : groups) {
        for (const QMetaObject& meta : group.second)
            names << Qsv::PropertyPageFactory::getPageName(meta, QString());
    }
    // Looks only for presence, so the order of the pages and any further page are left open.
    for (const char* name : {"Quellin", "CD ROMs", "Keyboard", "USB", "Video", "Disks", "Input"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name << " in " << names.join(", ").toStdString();
    auto* w = new QsmClient::WireEntry(std::make_shared<Qsm::WireEntry>(), &owner);
    const Qsv::PageGroups wireGroups = Qsv::PropertyPageFactory::getPropertiesPages(w);
    ASSERT_FALSE(wireGroups.isEmpty());
    // The wire page is expected second in the first group, at index 1, so a new page put before it
    // breaks this check.
    EXPECT_EQ(QString::fromLatin1(wireGroups.first().second.value(1).className()), QStringLiteral("Qsv::WirePage"));
    // Reads the blacklist from the class's meta object, where Q_CLASSINFO entries end up. The
    // string is compared exactly, so a space after the comma or another order of the types would
    // fail.
    EXPECT_EQ(
        QString::fromLatin1(Qsv::KeyboardPage::staticMetaObject
                                .classInfo(Qsv::KeyboardPage::staticMetaObject.indexOfClassInfo("domainTypeBlacklist"))
                                .value()),
        QStringLiteral("kvm,qemu"));
}

// ----- Sub-page placeholders of the device pages -----

struct PlaceholderCase
{
    const char* name;
    // Makes an empty container for one kind of sub-page; `parent` takes ownership of it.
    std::function<Qsv::SubPageContainer*(QWidget* parent)> make;
    QString title;
    QString message;
};

// Carries no state of its own; the container is made inside the test from the parameter.
class DevicePlaceholder : public ::testing::TestWithParam<PlaceholderCase>
{};

TEST_P(DevicePlaceholder, NamesTheEmptyList)
{
    QWidget parent;
    Qsv::SubPageContainer* c = GetParam().make(&parent);
    // The placeholder is itself a tab, so count() is 1 for an empty list and also for a list with
    // one device. Code that needs the difference has to ask isEmptyTabShown().
    ASSERT_EQ(c->count(), 1);
    EXPECT_TRUE(c->isEmptyTabShown());
    EXPECT_EQ(c->tabText(0), GetParam().title);
    // The placeholder's content is a bare QLabel and not a sub-page, so a cast of widget(0) to a
    // sub-page type gives null while the list is empty.
    auto* label = qobject_cast<QLabel*>(c->widget(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), GetParam().message);
    EXPECT_EQ(label->minimumHeight(), 200);
    EXPECT_EQ(label->contentsMargins(), QMargins(10, 10, 10, 10));
}

// Creates a container with an empty list, so only the sub-page type T decides the title and the
// message. As a template it can be put into the table below as a plain function for each type.
template<class T>
Qsv::SubPageContainer* pagesEmptyContainer(QWidget* parent)
{
    return Qsv::SubPageContainer::create<T>({}, nullptr, pagesDescriptor(), {}, parent);
}

// The input message is red rich text because a domain needs at least one input, while a domain
// without disks or CD-ROMs only gets a plain notice.
INSTANTIATE_TEST_SUITE_P(
    EntryPages, DevicePlaceholder,
    ::testing::Values(PlaceholderCase{"disk", pagesEmptyContainer<Qsv::DiskSubPage>, "Empty disk", "There are no disks"},
                      PlaceholderCase{"cdrom", pagesEmptyContainer<Qsv::DomainIsoSubPage>, "Empty CD",
                                      "There are no CD ROMs"},
                      PlaceholderCase{"input", pagesEmptyContainer<Qsv::InputSubPage>, "Empty input",
                                      "<span style=\"color:red\">At least one input is needed !</span>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----- CD-ROM page -----

TEST(EntryPages, CdromTargetsFollowTheTabOrderAndTheBootOrderFollowsThem)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry& s) {
        // The first drive is on "sda" and not on "xvda", the name its tab position calls for, so
        // the page has something to rename before anyone touches it.
        s.cdroms = {pagesDisk("cdrom", "a.iso", "sda", "ide"), pagesDisk("cdrom", "b.iso", "xvdb", "ide"),
                    pagesDisk("cdrom", "c.iso", "xvdc", "ide")};
        // Lists the drives in another order than the tabs and mixes in a disk and "eth0", which
        // are no drives. Renaming must keep the positions and leave those two alone.
        s.bootOrder = {"vda", "sda", "xvdc", "xvdb", "eth0"};
    });
    Qsv::DomainIsoPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    Qsv::SubPageContainer* c = page.container();
    ASSERT_EQ(c->count(), 3);
    // Changed without any edit, because the pass names the drives by tab position: the first gets
    // "xvda", the second "xvdb", the third "xvdc". Only "sda" differs, and its place in the boot
    // order takes the new name.
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    // Asks the entry anew at each call, so the same lambda can be used after every pass.
    auto targets = [d] {
        QStringList t;
        for (const Qsm::Disk& cd : d->getCdroms())
            t << cd.source + "=" + cd.target;
        return t;
    };
    EXPECT_EQ(targets(), (QStringList{"a.iso=xvda", "b.iso=xvdb", "c.iso=xvdc"}));
    EXPECT_EQ(d->getBootOrder(), (QStringList{"vda", "xvda", "xvdc", "xvdb", "eth0"}));

    // The last drive dragged first: every name moves in the same pass.
    c->tabBar()->moveTab(2, 0);
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    // The three names move round in a circle: a.iso goes from xvda to xvdb, b.iso from xvdb to
    // xvdc, c.iso from xvdc to xvda.
    EXPECT_EQ(targets(), (QStringList{"c.iso=xvda", "a.iso=xvdb", "b.iso=xvdc"}));
    // The boot order still means the same drives, a, c, b, under their new names. The old names
    // must be mapped in one go: replacing xvda by xvdb and then xvdb by xvdc would rename a.iso
    // twice.
    EXPECT_EQ(d->getBootOrder(), (QStringList{"vda", "xvdb", "xvda", "xvdc", "eth0"}));
    // Captions are numbered by position, so the drive dragged to the front is now number 0.
    EXPECT_EQ(c->tabText(0), QStringLiteral("CD/DVD 0"));

    // A closed drive's name leaves the boot order; the others are renamed.
    auto* close = qobject_cast<QAbstractButton*>(c->tabBar()->tabButton(1, QTabBar::RightSide));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(targets(), (QStringList{"c.iso=xvda", "b.iso=xvdb"}));
    // a.iso held xvdb, the name b.iso now takes over. Its entry has to be dropped by its old name
    // and b.iso renamed from xvdc; otherwise the boot order would hold xvdb twice.
    EXPECT_EQ(d->getBootOrder(), (QStringList{"vda", "xvda", "xvdb", "eth0"}));
}

// Adds a drive with the "+" button and checks its stored defaults, then how the "Connected" box
// follows a choice of source.
TEST(EntryPages, NewCdromTabStartsFromTheDefaultDriveAndConnectedFollowsTheSource)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry&) {});
    Qsv::DomainIsoPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    Qsv::SubPageContainer* c = page.container();
    ASSERT_TRUE(c->isEmptyTabShown());
    // Adding the first drive removes the placeholder, so the new tab is at index 0 and gets the
    // first number.
    QTest::mouseClick(c->addButton(), Qt::LeftButton);
    auto* tab = qobject_cast<Qsv::DomainIsoSubPage*>(c->currentWidget());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(c->tabText(0), QStringLiteral("CD/DVD 0"));
    auto* source = qobject_cast<QComboBox*>(fieldOf(tab, QStringLiteral("Source: ")));
    auto* connected = qobject_cast<QCheckBox*>(fieldOf(tab, QStringLiteral("Connected: ")));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(source->currentIndex(), 0);
    // A new drive is connected although its source is blank. The last lines show that choosing the
    // blank source later clears the box, so the rule acts on the change and not on the blank value
    // as such.
    EXPECT_TRUE(connected->isChecked());
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    ASSERT_EQ(d->getCdroms().size(), 1);
    const Qsm::Disk cd = d->getCdroms().front();
    // Puts the fields into one list so that a failure prints them together. "ide" is the first
    // CD-ROM bus of the descriptor and "xvda" the name for the first tab.
    EXPECT_EQ((QStringList{cd.type, cd.device, cd.source, cd.bus, cd.driverName, cd.format, cd.target}),
              (QStringList{"file", "cdrom", "", "ide", "qemu", "raw", "xvda"}));
    EXPECT_TRUE(cd.connected);
    // A drive without an image has no sizes. The disk tab shows -1 as a dash, as its own test
    // checks.
    EXPECT_EQ(cd.size, -1);
    EXPECT_EQ(cd.virtualSize, -1);

    // Offline (no ISO manager) the list holds the blank choice; a typed-in name is absent,
    // so pick through an added item as the manager would add it.
    source->addItem(QStringLiteral("tools.iso"));
    // Index 0 is the blank choice, so the item added above is at index 1.
    source->setCurrentIndex(1);
    EXPECT_TRUE(connected->isChecked());
    source->setCurrentIndex(0);
    EXPECT_FALSE(connected->isChecked());
}

// Separates two kinds of locking: a defined domain keeps the source open so that a disc can be
// changed, while a read-only page locks the source as well.
TEST(EntryPages, DefinedDomainLeavesOnlyTheCdromSourceEditable)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry& s) { s.cdroms = {pagesDisk("cdrom", "", "xvda", "ide")}; });
    // The fourth argument marks the domain as defined; the flags stay empty, so what is locked
    // here comes from that argument alone.
    Qsv::DomainIsoPage defined(d, pagesDescriptor(), {}, true, false, nullptr);
    auto* tab = qobject_cast<Qsv::DomainIsoSubPage*>(defined.container()->widget(0));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(fieldOf(tab, QStringLiteral("Source: "))->isEnabled());
    EXPECT_FALSE(fieldOf(tab, QStringLiteral("Connected: "))->isEnabled());
    EXPECT_FALSE(fieldOf(tab, QStringLiteral("Bus: "))->isEnabled());
    // The same domain, now not defined but with the ReadOnly flag, so the disabled source can be
    // put down to the flag.
    Qsv::DomainIsoPage readOnly(d, pagesDescriptor(), Qsv::ReadOnly, false, false, nullptr);
    tab = qobject_cast<Qsv::DomainIsoSubPage*>(readOnly.container()->widget(0));
    EXPECT_FALSE(fieldOf(tab, QStringLiteral("Source: "))->isEnabled());
}

// ----- Input page -----

TEST(EntryPages, InputPageKeepsAtLeastOneInput)
{
    QObject owner;
    // The page gets a domain with no input at all and must then offer one by itself, unlike the
    // disk and CD-ROM pages, which show the placeholder.
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry& s) { s.inputs.clear(); });
    Qsv::InputPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    Qsv::SubPageContainer* c = page.container();
    ASSERT_EQ(c->count(), 1);
    // count() is 1 for the placeholder too, so this line is what shows that a real input tab was
    // made.
    EXPECT_FALSE(c->isEmptyTabShown());
    EXPECT_EQ(c->tabText(0), QStringLiteral("Input 0"));
    auto* type = qobject_cast<QComboBox*>(fieldOf(c->widget(0), QStringLiteral("Type")));
    ASSERT_NE(type, nullptr);
    // The first input type of the descriptor; the bus below is likewise the first one offered.
    EXPECT_EQ(type->currentText(), QStringLiteral("tablet"));
    EXPECT_EQ(qobject_cast<QComboBox*>(fieldOf(c->widget(0), QStringLiteral("Bus")))->currentText(),
              QStringLiteral("usb"));

    auto* close = qobject_cast<QAbstractButton*>(c->tabBar()->tabButton(0, QTabBar::RightSide));
    ASSERT_NE(close, nullptr);
    // Closing the last tab is allowed. The rule is enforced by the pass and not by the button, so
    // a user can remove one input and then add another.
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(c->isEmptyTabShown());
    EXPECT_EQ(pagePass(page), QsmClient::Invalid);
    // The default tab was closed before any pass, so the domain must still be without inputs. A
    // refused pass may not leave part of the page in the entry.
    EXPECT_TRUE(d->getInputs().isEmpty()) << "nothing stored";

    QTest::mouseClick(c->addButton(), Qt::LeftButton);
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    ASSERT_EQ(d->getInputs().size(), 1);
    EXPECT_EQ(d->getInputs().front().type, QStringLiteral("tablet"));
}

// ----- Disk page -----

TEST(EntryPages, DiskTabShowsSourceSizesAndADownloadForUnlockedFiles)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry& s) {
        s.disks.append(pagesDisk("disk", "data.img", "vdb", "virtio"));
        // Written with a capital to check that the type is compared with case: this disk must not
        // count as a file disk and gets no download.
        s.disks.last().type = "File";
        // A size of -1 stands for unknown and is shown as a dash.
        s.disks.last().size = -1;
        s.disks.last().virtualSize = -1;
    });
    // Built read-only to show that the flag locks the fields but does not take the download away.
    Qsv::DiskPage page(d, pagesDescriptor(), Qsv::ReadOnly, false, false, nullptr);
    Qsv::SubPageContainer* c = page.container();
    ASSERT_EQ(c->count(), 2);
    EXPECT_EQ(c->tabText(0), QStringLiteral("Disk 0"));
    auto* first = qobject_cast<Qsv::DiskSubPage*>(c->widget(0));
    auto* second = qobject_cast<Qsv::DiskSubPage*>(c->widget(1));
    // The button and the progress bar span their rows and so appear by class name. They are listed
    // even while hidden, since formCaptions() reads the layout and not the visibility.
    EXPECT_EQ(formCaptions(first),
              (QStringList{"Source", "Bus", "Real / virtual size:", "QPushButton", "QProgressBar"}));
    // Units are steps of 1024: 65536 / 1024 is 64 KiB, and 8589934592 / 1024 / 1024 / 1024 is 8
    // GiB.
    EXPECT_NE(captionOf(first, QStringLiteral("64.00 KiB / 8.00 GiB")), nullptr);
    EXPECT_NE(captionOf(second, QStringLiteral("- / -")), nullptr);
    auto* source = qobject_cast<QLineEdit*>(fieldOf(first, QStringLiteral("Source")));
    EXPECT_EQ(source->text(), QStringLiteral("debian.qcow2"));
    EXPECT_TRUE(source->isReadOnly());
    // Read-only dialog: the download still shows for an unlocked file disk.
    EXPECT_FALSE(first->downloadButton()->isHidden());
    EXPECT_TRUE(second->downloadButton()->isHidden()) << "type is not exactly \"file\"";
    EXPECT_TRUE(first->progressBar()->isHidden());

    // The lock is set before a second page is built, and that page has no ReadOnly flag, so the
    // missing download can only be due to the lock.
    d->setLocked(true);
    Qsv::DiskPage locked(d, pagesDescriptor(), {}, false, false, nullptr);
    EXPECT_TRUE(qobject_cast<Qsv::DiskSubPage*>(locked.container()->widget(0))->downloadButton()->isHidden());
}

TEST(EntryPages, DiskBusChangeAsksAndNoRestoresWithoutASecondQuestion)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry&) {});
    Qsv::DiskPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    auto* tab = qobject_cast<Qsv::DiskSubPage*>(page.container()->widget(0));
    auto* bus = qobject_cast<QComboBox*>(fieldOf(tab, QStringLiteral("Bus")));
    ASSERT_NE(bus, nullptr);
    {
        // Has to stand ready before the index changes, because the question opens inside
        // setCurrentIndex() and that call does not return until it is answered.
        TestSupport::ModalAnswer no(QStringLiteral("No"));
        // Answers a second question, should one come, so the step always returns.
        TestSupport::ModalAnswer again(QStringLiteral("No"), [&no](QWidget*) { return no.answered(); });
        // Answering "No" makes the page put the old bus back, which is an index change too. The
        // page must keep that change from asking again.
        bus->setCurrentIndex(bus->findText(QStringLiteral("sata")));
        EXPECT_TRUE(no.answered());
        EXPECT_EQ(no.title(), QStringLiteral("Confirmation required"));
        EXPECT_EQ(no.text(),
                  QStringLiteral("Do you really want to change the disk bus ? Changing this setting may "
                                 "make the system unable to boot the OS."));
        EXPECT_FALSE(again.answered()) << "asked twice";
    }
    // The box must show the old bus again and not merely keep it in the entry, as the next pass
    // reads the box.
    EXPECT_EQ(bus->currentText(), QStringLiteral("virtio"));
    EXPECT_EQ(pagePass(page), QsmClient::Unchanged);

    {
        // The two answers above ended with their block, so only this one is left to meet the next
        // question.
        TestSupport::ModalAnswer yes(QStringLiteral("Yes"));
        bus->setCurrentIndex(bus->findText(QStringLiteral("ide")));
        // Sends the signal a user's pick would send, as setCurrentIndex() does not emit it. The
        // single answer covers both steps, so the signal must not lead to a second question.
        Q_EMIT bus->activated(bus->currentIndex());
        EXPECT_TRUE(yes.answered());
    }
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    EXPECT_EQ(d->getDisks().front().bus, QStringLiteral("ide"));
}

// A disk's image comes only with its entity: the page offers no "+" that would make a tab
// whose source can never be filled (and keep Apply refused), while a disk can still go.
TEST(EntryPages, DisksCanBeRemovedButNotAddedWithoutAnImage)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry& s) {
        // A second disk, so that one can be removed while the other shows what the pass keeps.
        s.disks.append(pagesDisk("disk", "data.img", "vdb", "virtio"));
    });
    Qsv::DiskPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page)) << "the disk page was not shown";
    Qsv::SubPageContainer* c = page.container();
    EXPECT_EQ(c->addButton(), nullptr);
    // Checks the corner as well as the accessor, so no button is left standing there without a
    // function.
    EXPECT_EQ(c->cornerWidget(Qt::TopRightCorner), nullptr);
    ASSERT_EQ(c->count(), 2);
    // The last tab is closed, so the remaining disk keeps its position and the check can look for
    // its source at the front.
    QWidget* close = c->tabBar()->tabButton(1, QTabBar::RightSide);
    ASSERT_TRUE(close) << "the second disk's tab has no close button";
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(c->count(), 1);
    // Removing a tab counts as a change by itself. No answer to a question is prepared, so closing
    // a disk's tab must not open one.
    EXPECT_EQ(pagePass(page), QsmClient::Changed);
    ASSERT_EQ(d->getDisks().size(), 1);
    EXPECT_EQ(d->getDisks().front().source, QStringLiteral("debian.qcow2"));
    Qsv::Test::saveScreenshot(&page, QStringLiteral("disk-page-without-add"));
}

TEST(EntryPages, RefusedDiskDownloadSaysSoAndGivesTheButtonBack)
{
    QObject owner;
    auto* d = pagesDomain(&owner, [](Qsm::DomainEntry&) {});
    Qsv::DiskPage page(d, pagesDescriptor(), {}, false, false, nullptr);
    auto* tab = qobject_cast<Qsv::DiskSubPage*>(page.container()->widget(0));
    // Puts the button in the state it has while a download runs; only then does finding it enabled
    // at the end prove that the failure path gave it back.
    tab->downloadButton()->setEnabled(false);
    QString shown;
    // The box is gone once it has been answered, so its title, text and format are copied out
    // while it is still open.
    TestSupport::ModalAnswer ok(QStringLiteral("OK"), {}, [&shown](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        // The format is added as a number, 0 being Qt::PlainText. A file name in the message is
        // then shown as written and not read as markup.
        shown = box->windowTitle() + "|" + message->text() + "|" + QString::number(message->textFormat());
    });
    // The catalog hands null for a refused or failed request.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(tab, "_getFileTransferClient", Q_ARG(QsmClient::FileTransferClient*, nullptr)));
    // The tab lives in this thread, so invokeMethod() calls the slot directly and the box has
    // opened and been answered by the time it returns.
    EXPECT_TRUE(ok.answered());
    // Only the start and the end of the message are compared, because the target path between them
    // depends on the machine.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Error|Download of debian.qcow2 to ")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" failed|0"))) << shown.toStdString();
    EXPECT_TRUE(tab->downloadButton()->isEnabled());
}

// ----- Pictures for a person to look at -----

TEST(EntryPages, ScreenshotOfEachSmallPageAndOfTheInputPlaceholder)
{
    QObject owner;
    // Shared by several pages below. No pass is run on them, so one page cannot change what the
    // next one shows.
    auto* kvm = pagesDomain(&owner, [](Qsm::DomainEntry&) {});
    auto* vmware = pagesDomain(
        &owner, [](Qsm::DomainEntry&) {}, QStringLiteral("vmware"));
    auto* wire = new QsmClient::WireEntry(std::make_shared<Qsm::WireEntry>(), &owner);
    wire->setFromEntity(QStringLiteral("router"));
    wire->setToEntity(QStringLiteral("pc-1"));
    auto* card = new QsmClient::HybridNetcardEntry(std::make_shared<Qsm::HybridNetcardEntry>(), &owner);
    auto* topology = new QsmClient::TopologyEntry(std::make_shared<Qsm::TopologyEntry>(), QPixmap(), &owner);
    auto* gate = new QsmClient::TopologyGateEntry(std::make_shared<Qsm::TopologyGateEntry>(), &owner);
    auto* noInputs = pagesDomain(&owner, [](Qsm::DomainEntry& s) { s.inputs.clear(); });
    // The lambdas hold references to the locals above and run in the loop below, so a page exists
    // only while its own picture is taken.
    const QList<QPair<QString, std::function<std::unique_ptr<Qsv::Page>()>>> pages{
        {"video", [&] { return pagesMake<Qsv::VideoPage>(kvm); }},
        {"keyboard", [&] { return pagesMake<Qsv::KeyboardPage>(vmware); }},
        {"usb", [&] { return pagesMake<Qsv::UsbPage>(kvm); }},
        {"platform", [&] { return pagesMake<Qsv::QuellinPage>(kvm); }},
        {"wire", [&] { return pagesMake<Qsv::WirePage>(wire, nullptr); }},
        {"hybridcard", [&] { return pagesMake<Qsv::HybridNetcardPage>(card, nullptr); }},
        {"topology", [&] { return pagesMake<Qsv::TopologyPage>(topology, nullptr); }},
        {"gate", [&] { return pagesMake<Qsv::TopologyGatePage>(gate, nullptr); }},
        {"input-placeholder",
         [&] {
             auto page = pagesMake<Qsv::InputPage>(noInputs);
             // pagesMake() returns the base type. The static_cast is valid because the line above
             // made exactly this page.
             auto* c = static_cast<Qsv::InputPage*>(page.get())->container();
             // The page adds a default input to a domain without one, so that tab must be closed
             // before the placeholder appears.
             auto* close = qobject_cast<QAbstractButton*>(c->tabBar()->tabButton(0, QTabBar::RightSide));
             if (close)
                 close->click();
             return page;
         }},
    };
    for (const auto& each : pages) {
        std::unique_ptr<Qsv::Page> page = each.second();
        // A fixed size keeps the pictures alike from run to run and gives the small pages room.
        page->resize(520, 360);
        // An empty return means that no file was written. The page's name is part of the file
        // name, so the pictures do not overwrite one another.
        EXPECT_FALSE(Qsv::Test::saveScreenshot(page.get(), "entryproperties-" + each.first).isEmpty())
            << each.first.toStdString();
    }
}

} // namespace
