// The wizard's disk step offscreen: the disk of a new tab, the checks on the way forward
// (upload without a file, duplicate names, bad names), what the domain entry stores, the
// size of an upload from the image's length, and the file choice.
#include "gui/shared/widgets/entrymakerdialog/adddiskpage.h"
#include "libqsmclient/entry/domainentry.h"
#include "testsupport/qtprinters.h"

#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/domainentryproperties.h"
#include "common/slice/services/types.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The wizard's pages take a plain pointer to `entry`, so a test must declare its fixture before
// its pages: locals go in reverse order, and the pages then end while the entry still stands.
struct AddDiskFixture
{
    AddDiskFixture()
        : slice(std::make_shared<Qsm::DomainEntry>())
        , entry(slice, nullptr)
        , properties(std::make_shared<Qsm::DomainEntryProperties>())
    {
        // The entry gets its default disk here. Tests that open a page on it count on exactly one
        // tab, "default_disk" with 10 GB on sata, before they add others.
        entry.initDefault();
        // The order counts, since a test picks virtio by index 2. "sata" has to be listed because
        // new disks use it, and "scsi" has to stay out because another test uses it as the unknown
        // bus.
        properties->diskBuses = {QStringLiteral("ide"), QStringLiteral("sata"), QStringLiteral("virtio")};
    }

    // The step as the wizard builds it: no flags, not defined, creating.
    std::unique_ptr<Qsv::AddDiskPage> page()
    {
        return std::make_unique<Qsv::AddDiskPage>(&entry, properties, Qsv::FieldFlags(), false, true);
    }

    // Members are initialised in the order they are declared, so `slice` must stand above `entry`,
    // whose constructor takes it.
    std::shared_ptr<Qsm::DomainEntry> slice;
    QsmClient::DomainEntry entry;
    std::shared_ptr<Qsm::DomainEntryProperties> properties;
};

// Does what a click on Next does to one page: emits validated() and reads what the page's handlers
// left in validationResult. The result is read on the next line, so the handlers have to run
// during the emit, as direct connections in one thread do.
QsmClient::ValidationResult addDiskPass(Qsv::Page& page)
{
    // Clears the outcome of an earlier pass; without this, an Invalid left from before could be
    // read as the result of this one.
    page.validationResult = QsmClient::Unchanged;
    Q_EMIT page.validated();
    return page.validationResult;
}

// The index is the tab's present place, so after a move or a close the same index may give another
// disk. Null comes back when there is no such tab or it holds another kind of widget; callers that
// use the result unchecked add their tabs first.
Qsv::AddDiskSubPage* addDiskTab(Qsv::AddDiskPage& page, int index)
{
    return qobject_cast<Qsv::AddDiskSubPage*>(page.container()->widget(index));
}

// Adds tabs with "+" until there are `count`.
void addDiskTabsUpTo(Qsv::AddDiskPage& page, int count)
{
    // Counts disks and not tabs, as the "Empty Disk" placeholder is no sub-page. It does not
    // remove anything: with `count` disks or more already there, no click is made.
    while (page.container()->subPageCount() < count)
        page.container()->addButton()->click();
}

TEST(AddDiskSubPage, DefaultsTitlesAndModes)
{
    for (int index : {0, 1, 2}) {
        const Qsm::Disk disk = Qsv::AddDiskSubPage::defaultValue(index);
        SCOPED_TRACE(index);
        // The first name has no number and the next ones count from 2: index 0 gives
        // "default_disk", 1 gives "default_disk2", 2 gives "default_disk3". Tab titles count from
        // 0 instead, so "Disk 1" holds "default_disk2".
        EXPECT_EQ(disk.source,
                  index == 0 ? QStringLiteral("default_disk") : QStringLiteral("default_disk%1").arg(index + 1));
        EXPECT_EQ(disk.size, 10);
        EXPECT_EQ(disk.bus, QStringLiteral("sata"));
        EXPECT_EQ(disk.driverName, QStringLiteral("qemu"));
        EXPECT_EQ(disk.format, QStringLiteral("qcow2"));
        EXPECT_EQ(disk.device, QStringLiteral("disk"));
        EXPECT_EQ(disk.type, QStringLiteral("file"));
        // A new disk has no device name yet. It gets one on the first pass forward, once its bus
        // and its place among the tabs are known.
        EXPECT_TRUE(disk.target.isEmpty());
    }
    AddDiskFixture fixture;
    Qsm::Disk upload = Qsv::AddDiskSubPage::defaultValue(0);
    upload.type = QStringLiteral("upload");
    upload.target = QStringLiteral("/home/user/base.qcow2");
    Qsv::AddDiskSubPage uploading(upload, &fixture.entry, fixture.properties, {}, false, true);
    EXPECT_EQ(uploading.title(0), QStringLiteral("Disk 0"));
    EXPECT_EQ(uploading.title(3), QStringLiteral("Disk 3"));
    EXPECT_EQ(Qsv::AddDiskSubPage::emptyTitle(), QStringLiteral("Empty Disk"));
    // The type alone selects the mode. For an upload, `target` holds the local file, so it fills
    // the path field, and the size slider goes because the image decides the size.
    EXPECT_TRUE(uploading.uploadButton()->isChecked());
    EXPECT_EQ(uploading.pathEdit()->text(), upload.target);
    EXPECT_TRUE(uploading.pathEdit()->isReadOnly());
    EXPECT_FALSE(uploading.pathEdit()->isHidden());
    EXPECT_TRUE(uploading.sizeSlider()->isHidden());

    // Any type but "upload" opens as a disk to create, and is one at once; -1 GB shows
    // and stores as 1.
    Qsm::Disk odd = Qsv::AddDiskSubPage::defaultValue(0);
    odd.type = QStringLiteral("block");
    odd.size = -1;
    Qsv::AddDiskSubPage creating(odd, &fixture.entry, fixture.properties, {}, false, true);
    EXPECT_TRUE(creating.createButton()->isChecked());
    // Read before any pass: "block" has already become "file" when the page is built. The size is
    // checked after the pass below, which writes the slider's 1 into the value.
    EXPECT_EQ(creating.value().type, QStringLiteral("file"));
    EXPECT_TRUE(creating.pathEdit()->isHidden());
    EXPECT_EQ(creating.sizeSlider()->value(), 1);
    EXPECT_EQ(addDiskPass(creating), QsmClient::Changed);
    EXPECT_EQ(creating.value().size, 1);
}

TEST(AddDiskSubPage, ImageChoiceKeepsTheLastImage)
{
    // None of the paths in this test is created on disk: choosing an image takes its path and the
    // format from its name at once, with no pass and no look at the file.
    AddDiskFixture fixture;
    Qsv::AddDiskSubPage disk(Qsv::AddDiskSubPage::defaultValue(0), &fixture.entry, fixture.properties, {}, false, true);
    disk.uploadButton()->click();
    disk.chooseImage(QStringLiteral("/tmp/image.vmdk"));
    EXPECT_EQ(disk.value().target, QStringLiteral("/tmp/image.vmdk"));
    EXPECT_EQ(disk.value().format, QStringLiteral("vmdk"));
    EXPECT_EQ(disk.pathEdit()->text(), QStringLiteral("/tmp/image.vmdk"));
    // A cancelled dialog returns nothing: the image chosen before stays.
    disk.chooseImage(QString());
    EXPECT_EQ(disk.value().target, QStringLiteral("/tmp/image.vmdk"));
    EXPECT_EQ(disk.value().format, QStringLiteral("vmdk"));
    // Back to "create" keeps the choice.
    disk.createButton()->click();
    EXPECT_EQ(disk.value().type, QStringLiteral("file"));
    EXPECT_EQ(disk.value().target, QStringLiteral("/tmp/image.vmdk"));
    disk.chooseImage(QStringLiteral("/srv/images/nodot"));
    // A name without an extension empties the format and does not leave the "vmdk" of the image
    // before. QString() compares equal to an empty string as well as to a null one.
    EXPECT_EQ(disk.value().format, QString());
}

TEST(AddDiskSubPage, UploadSizeIsTheImageInGibibytes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AddDiskFixture fixture;
    // The 64-bit type is needed for the table: 3 GiB, the step on the way to one and a half, is
    // 3221225472 and does not fit a 32-bit int.
    constexpr qint64 gib = qint64(1) << 30;
    // Sizes round to the nearest GiB, halves up: 1.5 gives 2, 0.4 gives 0 and 0.5 gives 1. Cutting
    // off would give 1 for the first, and rounding up would give 1 for the second, so these rows
    // tell the three ways apart.
    const std::vector<std::pair<qint64, qint64>> table = {
        {gib * 3 / 2, 2}, {gib * 2 / 5, 0}, {gib / 2, 1}, {gib, 1}, {0, 0},
    };
    for (const auto& [bytes, expected] : table) {
        SCOPED_TRACE(bytes);
        // Sparse: the length counts, not the blocks.
        QFile image(folder.filePath(QStringLiteral("image-%1.raw").arg(bytes)));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.resize(bytes));
        image.close();
        Qsv::AddDiskSubPage disk(Qsv::AddDiskSubPage::defaultValue(0), &fixture.entry, fixture.properties, {}, false,
                                 true);
        disk.uploadButton()->click();
        disk.chooseImage(image.fileName());
        // Size 0 is no reason to refuse an upload: an empty image and one of 0.4 GiB must get
        // through this pass too.
        EXPECT_NE(addDiskPass(disk), QsmClient::Invalid);
        EXPECT_EQ(disk.value().size, expected);
        EXPECT_EQ(disk.value().format, QStringLiteral("raw"));
    }
    // A vanished image counts as empty.
    Qsv::AddDiskSubPage gone(Qsv::AddDiskSubPage::defaultValue(0), &fixture.entry, fixture.properties, {}, false, true);
    gone.uploadButton()->click();
    gone.chooseImage(folder.filePath(QStringLiteral("missing.qcow2")));
    addDiskPass(gone);
    // The size falls to 0 and does not stay at the 10 GB a new disk starts with.
    EXPECT_EQ(gone.value().size, 0);
}

TEST(AddDiskSubPage, BusOutsideTheListIsNotKept)
{
    AddDiskFixture fixture;
    Qsm::Disk disk = Qsv::AddDiskSubPage::defaultValue(0);
    disk.bus = QStringLiteral("scsi");
    Qsv::AddDiskSubPage page(disk, &fixture.entry, fixture.properties, {}, false, true);
    // The box offers just the buses of the properties. "scsi" is not among them, so nothing is
    // selected, and the pass stores the empty choice over the old bus.
    EXPECT_EQ(page.busBox()->currentIndex(), -1);
    addDiskPass(page);
    EXPECT_EQ(page.value().bus, QString());
    page.busBox()->setCurrentIndex(2);
    addDiskPass(page);
    EXPECT_EQ(page.value().bus, QStringLiteral("virtio"));
}

TEST(AddDiskPage, FreshDomainShowsItsDefaultDisk)
{
    AddDiskFixture fixture;
    auto page = fixture.page();
    ASSERT_EQ(page->container()->subPageCount(), 1);
    EXPECT_EQ(page->container()->tabText(0), QStringLiteral("Disk 0"));
    Qsv::AddDiskSubPage* disk = addDiskTab(*page, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->sourceEdit()->text(), QStringLiteral("default_disk"));
    EXPECT_EQ(disk->sizeSlider()->value(), 10);
    EXPECT_TRUE(disk->createButton()->isChecked());
    EXPECT_EQ(disk->busBox()->currentText(), QStringLiteral("sata"));
    // The page is not shown in this test, so isVisible() would be false for each label whatever
    // the step did. isHidden() tells whether the label itself was hidden.
    EXPECT_TRUE(page->uploadMessage()->isHidden());
    EXPECT_TRUE(page->duplicateMessage()->isHidden());
    // An untouched step names its disk once, then changes nothing.
    EXPECT_EQ(addDiskPass(*page), QsmClient::Changed);
    // value(0) gives a default disk when the list is empty, so a missing disk fails the comparison
    // and does not crash the test.
    EXPECT_EQ(fixture.entry.getDisks().value(0).target, QStringLiteral("sda"));
    EXPECT_EQ(addDiskPass(*page), QsmClient::Unchanged);
}

// A disk to create gets the guest's device name of its bus and place, which the boot order
// can name; an upload keeps its local file. Reordered, rebussed or removed, the disks keep
// the boot order on the same drives.
TEST(AddDiskPage, DisksToCreateAreNamedAndTheBootOrderFollowsThem)
{
    AddDiskFixture fixture;
    auto page = fixture.page();
    addDiskTabsUpTo(*page, 3);
    addDiskTab(*page, 1)->busBox()->setCurrentText(QStringLiteral("virtio"));
    addDiskTab(*page, 2)->busBox()->setCurrentText(QStringLiteral("ide"));
    // Reads the entry anew at each call, so it gives what the last pass stored and not what the
    // tabs hold.
    const auto targets = [&] {
        QStringList names;
        for (const Qsm::Disk& disk : fixture.entry.getDisks())
            names << disk.target;
        return names;
    };
    ASSERT_EQ(addDiskPass(*page), QsmClient::Changed);
    // The bus gives the prefix (sata "sd", virtio "vd", ide "hd") and the place among all disks
    // gives the letter. Letters are not counted per bus: the lone virtio disk stands second and is
    // "vdb", the lone IDE disk third and is "hdc".
    EXPECT_EQ(targets(), QStringList({"sda", "vdb", "hdc"}));
    // The boot page's choice: the IDE disk, then the first, then a network card.
    ASSERT_EQ(fixture.entry.validateBootOrder({"hdc", "sda", "eth0"}), QsmClient::Changed);

    // The cases build on each other, each one starting from the tabs and boot order the one before
    // left, so they can't be reordered or run alone. Moving the IDE disk first turns hdc into hda
    // and sda into sdb, and the boot order takes both new names. When the second disk becomes an
    // upload, sdb leaves the boot order; eth0, no disk, stays throughout.
    const struct
    {
        const char* name;
        std::function<void(Qsv::AddDiskPage&)> change;
        QStringList targets;
        QStringList bootOrder;
    } cases[] = {
        {"untouched", [](Qsv::AddDiskPage&) {}, {"sda", "vdb", "hdc"}, {"hdc", "sda", "eth0"}},
        {"the IDE disk moved first",
         [](Qsv::AddDiskPage& p) { p.container()->tabBar()->moveTab(2, 0); },
         {"hda", "sdb", "vdc"},
         {"hda", "sdb", "eth0"}},
        {"the first disk now on virtio",
         [](Qsv::AddDiskPage& p) { addDiskTab(p, 0)->busBox()->setCurrentText(QStringLiteral("virtio")); },
         {"vda", "sdb", "vdc"},
         {"vda", "sdb", "eth0"}},
        {"the second disk an upload",
         [](Qsv::AddDiskPage& p) {
             addDiskTab(p, 1)->uploadButton()->click();
             addDiskTab(p, 1)->chooseImage(QStringLiteral("/srv/images/base.qcow2"));
         },
         {"vda", "/srv/images/base.qcow2", "vdc"},
         {"vda", "eth0"}},
        {"the upload closed",
         [](Qsv::AddDiskPage& p) { Q_EMIT p.container()->tabCloseRequested(1); },
         {"vda", "vdb"},
         {"vda", "eth0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*page);
        // "untouched" ends as Unchanged and other cases as Changed, so the loop asks just that the
        // step was not refused.
        EXPECT_NE(addDiskPass(*page), QsmClient::Invalid);
        EXPECT_EQ(targets(), c.targets);
        EXPECT_EQ(fixture.entry.getBootOrder(), c.bootOrder);
    }
    // Back on the step: the tabs bring their names, and a pass renames nothing.
    auto again = fixture.page();
    EXPECT_EQ(addDiskPass(*again), QsmClient::Unchanged);
    EXPECT_EQ(targets(), QStringList({"vda", "vdb"}));
}

TEST(AddDiskPage, ChecksOnTheWayForward)
{
    const QString uploadText = QStringLiteral("One or more disks that are to be uploaded do not have a source");
    const QString duplicateText = QStringLiteral("One or more disks that are to be created have the same source");
    // These pages live for one statement and are built without entry or properties: reading the
    // message texts needs neither, but a pass would not be possible on them.
    EXPECT_EQ(Qsv::AddDiskPage(nullptr, nullptr, {}, false, true).uploadMessage()->text(), uploadText);
    EXPECT_EQ(Qsv::AddDiskPage(nullptr, nullptr, {}, false, true).duplicateMessage()->text(), duplicateText);

    // Per case: the names of the tabs ("^" marks a disk to upload without a file, "+" one
    // with a file), and the expected outcome: "ok", "upload" or "duplicate".
    struct Case
    {
        const char* name;
        QStringList sources;
        const char* outcome;
    };
    // Names compare with letter case, over all pairs and not just neighbours, and uploads count
    // along with disks to create. With "^base", "data", "data" both rules are broken, yet a
    // missing file ends the pass first, so the duplicate message stays hidden.
    const std::vector<Case> cases = {
        {"distinct names", {"system", "data"}, "ok"},
        {"letter case differs", {"Data", "data"}, "ok"},
        {"data at 0 and 2", {"data", "swap", "data"}, "duplicate"},
        {"upload and create share a name", {"+default_disk", "default_disk"}, "duplicate"},
        {"upload without a file", {"^base", "data"}, "upload"},
        {"upload without a file beside duplicates", {"^base", "data", "data"}, "upload"},
        {"upload with a file", {"+base", "data"}, "ok"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath(QStringLiteral("base.qcow2"));
    {
        // The block closes the file before a page reads its length. At 1 MiB it rounds to 0 GiB,
        // which an upload may have.
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1 << 20));
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AddDiskFixture fixture;
        auto page = fixture.page();
        addDiskTabsUpTo(*page, test.sources.size());
        QList<Qsm::Disk> expected;
        for (int i = 0; i < test.sources.size(); ++i) {
            Qsv::AddDiskSubPage* disk = addDiskTab(*page, i);
            ASSERT_NE(disk, nullptr);
            QString source = test.sources.at(i);
            if (source.startsWith(QLatin1Char('^')) || source.startsWith(QLatin1Char('+'))) {
                disk->uploadButton()->click();
                // The marker has to be looked at before remove() below takes it off the name. "^"
                // also switches to upload, but gets no file.
                if (source.startsWith(QLatin1Char('+')))
                    disk->chooseImage(image);
                source.remove(0, 1);
            }
            disk->sourceEdit()->setText(source);
        }
        // Taken before the pass to show that a refused step stores nothing, not even the disks
        // that were in order.
        const QList<Qsm::Disk> before = fixture.entry.getDisks();
        const QsmClient::ValidationResult result = addDiskPass(*page);
        const QString outcome = QString::fromLatin1(test.outcome);
        EXPECT_EQ(page->uploadMessage()->isHidden(), outcome != QStringLiteral("upload"));
        EXPECT_EQ(page->duplicateMessage()->isHidden(), outcome != QStringLiteral("duplicate"));
        if (outcome == QStringLiteral("ok")) {
            EXPECT_EQ(result, QsmClient::Changed);
            const QList<Qsm::Disk> stored = fixture.entry.getDisks();
            ASSERT_EQ(stored.size(), test.sources.size());
            for (int i = 0; i < stored.size(); ++i) {
                // Strips one leading marker, so "+base" is compared as "base"; the second ^ in the
                // brackets is a plain character. The name is copied first because remove() changes
                // the string it is called on.
                EXPECT_EQ(stored.at(i).source, QString(test.sources.at(i)).remove(QRegularExpression("^[+^]")));
                EXPECT_EQ(stored.at(i).type, test.sources.at(i).startsWith('+') ? "upload" : "file");
            }
        } else {
            EXPECT_EQ(result, QsmClient::Invalid);
            EXPECT_EQ(fixture.entry.getDisks(), before);
        }
    }
}

TEST(AddDiskPage, MessagesStayUntilAPassSucceeds)
{
    AddDiskFixture fixture;
    auto page = fixture.page();
    addDiskTabsUpTo(*page, 2);
    addDiskTab(*page, 0)->uploadButton()->click();
    EXPECT_EQ(addDiskPass(*page), QsmClient::Invalid);
    EXPECT_FALSE(page->uploadMessage()->isHidden());
    // The upload now has a file, but the names clash: both messages show.
    addDiskTab(*page, 0)->chooseImage(QStringLiteral("/srv/images/base.qcow2"));
    // The first tab still has its default name "default_disk", so giving the second the same name
    // makes the clash.
    addDiskTab(*page, 1)->sourceEdit()->setText(QStringLiteral("default_disk"));
    EXPECT_EQ(addDiskPass(*page), QsmClient::Invalid);
    EXPECT_FALSE(page->uploadMessage()->isHidden());
    EXPECT_FALSE(page->duplicateMessage()->isHidden());
    addDiskTab(*page, 1)->sourceEdit()->setText(QStringLiteral("data"));
    EXPECT_EQ(addDiskPass(*page), QsmClient::Changed);
    EXPECT_TRUE(page->uploadMessage()->isHidden());
    EXPECT_TRUE(page->duplicateMessage()->isHidden());

    // Back on the step: the stored disks, their modes restored.
    auto again = fixture.page();
    ASSERT_EQ(again->container()->subPageCount(), 2);
    EXPECT_EQ(again->container()->tabText(1), QStringLiteral("Disk 1"));
    EXPECT_TRUE(addDiskTab(*again, 0)->uploadButton()->isChecked());
    EXPECT_EQ(addDiskTab(*again, 0)->pathEdit()->text(), QStringLiteral("/srv/images/base.qcow2"));
    EXPECT_TRUE(addDiskTab(*again, 1)->createButton()->isChecked());
    EXPECT_EQ(addDiskTab(*again, 1)->sourceEdit()->text(), QStringLiteral("data"));
}

TEST(AddDiskPage, BadNamesMarkTheirTab)
{
    for (const char* bad : {"a/b", ""}) {
        SCOPED_TRACE(bad);
        AddDiskFixture fixture;
        auto page = fixture.page();
        addDiskTabsUpTo(*page, 3);
        // Puts the first tab in front, so that finding tab 1 current after the pass shows that the
        // pass itself brought the bad tab forward.
        page->container()->setCurrentIndex(0);
        Qsv::AddDiskSubPage* disk = addDiskTab(*page, 1);
        disk->sourceEdit()->setText(QString::fromLatin1(bad));
        EXPECT_EQ(addDiskPass(*page), QsmClient::Invalid);
        EXPECT_EQ(page->container()->currentIndex(), 1);
        EXPECT_EQ(disk->sourceLabel()->toolTip(), QStringLiteral("Disk name cannot contain a / and must not be empty"));
        EXPECT_EQ(disk->sourceLabel()->styleSheet(), QStringLiteral("color: red;"));
        // Still the default disk from the fixture: the two good tabs are not stored beside the bad
        // one. After the mend, all 3 are stored at once.
        EXPECT_EQ(fixture.entry.getDisks().size(), 1);
        // Mended, the label clears and the step passes.
        disk->sourceEdit()->setText(QStringLiteral("ab"));
        EXPECT_EQ(addDiskPass(*page), QsmClient::Changed);
        EXPECT_TRUE(disk->sourceLabel()->toolTip().isEmpty());
        EXPECT_TRUE(disk->sourceLabel()->styleSheet().isEmpty());
        EXPECT_EQ(fixture.entry.getDisks().size(), 3);
    }
}

TEST(AddDiskPage, EveryTabClosedStoresNoDisk)
{
    AddDiskFixture fixture;
    auto page = fixture.page();
    addDiskTabsUpTo(*page, 2);
    // Closes place 0 again and again, as the remaining tabs move down. The loop has to count
    // sub-pages: once the last disk is gone the placeholder fills place 0, and a count of tabs
    // would not reach 0.
    while (page->container()->subPageCount() > 0)
        Q_EMIT page->container()->tabCloseRequested(0);
    EXPECT_TRUE(page->container()->isEmptyTabShown());
    EXPECT_EQ(page->container()->tabText(0), QStringLiteral("Empty Disk"));
    EXPECT_EQ(addDiskPass(*page), QsmClient::Changed);
    EXPECT_TRUE(fixture.entry.getDisks().isEmpty());
    // Nothing held before: the empty list is no change.
    EXPECT_EQ(addDiskPass(*page), QsmClient::Unchanged);
}

} // namespace

// A disk size typed too large, all at once or a key at a time with the event loop turned
// between keys: the field keeps the text it took (not selected for the next key), says
// the whole of what was typed was refused, and the step stores that size alone.
TEST(AddDiskSubPage, ASizeTypedTooLargeKeepsWhatTheFieldTook)
{
    for (const bool keyByKey : {false, true}) {
        SCOPED_TRACE(keyByKey ? "a key at a time" : "typed at once");
        AddDiskFixture fixture;
        Qsv::AddDiskSubPage page(Qsv::AddDiskSubPage::defaultValue(0), &fixture.entry, fixture.properties, {}, false,
                                 true);
        page.show();
        QSpinBox* size = nullptr;
        // The field has no name to look for, so it is found by its upper limit of 1000, the same
        // limit the refusal text names.
        for (QSpinBox* spin : page.findChildren<QSpinBox*>())
            if (spin->maximum() == 1000)
                size = spin;
        ASSERT_TRUE(size) << "no disk size field";
        size->setFocus();
        // The first key then replaces the 10 in the field. Without the selection the digits would
        // join it.
        size->selectAll();
        // 9, 99 and 999 are within 1000, while the fourth key would make 9999 and is refused, as
        // is the fifth. The field ends at 999, and the message still gives all five digits.
        for (const QChar key : QStringLiteral("99999")) {
            QTest::keyClick(size, key.toLatin1());
            if (keyByKey) {
                // Lets work that was put off until the event loop turns run between two keys,
                // where it could change the text or the selection.
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        }
        EXPECT_EQ(size->text(), QStringLiteral("999"));
        // Selected text would be replaced by the next key, and the 999 the field took would be
        // lost.
        EXPECT_FALSE(size->findChild<QLineEdit*>()->hasSelectedText());
        auto* said = page.findChild<QLabel*>(QStringLiteral("refusedLabel"));
        ASSERT_TRUE(said);
        EXPECT_FALSE(said->isHidden());
        EXPECT_EQ(said->text(), QStringLiteral("99999 was refused: the value must be between 1 and 1000."));
        EXPECT_EQ(addDiskPass(page), QsmClient::Changed);
        EXPECT_EQ(page.value().size, 999);
    }
}
