// The memory dump dialog opened from the editor area against the live stand-in behind
// the real router: the create area following the machine, a dump from its start to its
// download (compared with the stand-in's file), the overwrite question, failures of the
// start and of the transfer, deletion; the model's texts and rows.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/memorydumpdialog/memorydumpdialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/domain.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/entityentry.h"
#include "common/slice/services/types.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using namespace Qsv;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

QByteArray dumpLiveSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace

TEST(MemoryDumpModel, SizesReadAsUsersExpect)
{
    EXPECT_EQ(MemoryDumpModel::sizeText(-1), QString());
    EXPECT_EQ(MemoryDumpModel::sizeText(1536), QStringLiteral("1.50 KiB"));
    EXPECT_EQ(MemoryDumpModel::sizeText(0), QStringLiteral("0.00 B"));
}

class DumpToolsLive : public Qsv::Test::LiveArea<TopologyTestSupport::SmallIds>
{
protected:
    QsmClient::DomainEntity* stoppedMachine()
    {
        if (!showLoaded(QStringLiteral("Small lab")))
            return nullptr;
        auto* pc = qobject_cast<QsmClient::DomainEntity*>(named(QStringLiteral("lab-pc1")));
        if (!pc)
            return nullptr;
        select({pc});
        area->defineSelected(QStringLiteral("node1"));
        return reaches(pc, Qsm::Status::Stopped) ? pc : nullptr;
    }
    QString standinDump(const QString& fileName) const
    {
        return QFileInfo(live->server().databasePath()).absolutePath() + QStringLiteral("/standin/dumps/") + fileName;
    }
    // The user's Downloads folder, as the desktop names it in user-dirs.dirs.
    static bool setDownloadsFolder(const QString& folder)
    {
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        return dirs.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && dirs.write(QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(folder).toUtf8()) > 0;
    }
    // Saves the proposed name in `folder` in the next save dialog, noting where it
    // started and what it proposed.
    void chooseFolder(const QString& folder)
    {
        chooser.arm([this, folder](QFileDialog* dialog) {
            startedIn = dialog->directory().absolutePath();
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
            saving = dialog->acceptMode() == QFileDialog::AcceptSave;
            dialog->setDirectory(folder);
            dialog->selectFile(proposed);
            static_cast<QDialog*>(dialog)->accept();
        });
    }

    Qsv::Test::ModalDriver<QFileDialog> chooser;
    QString startedIn;
    QString proposed;
    bool saving = false;
};

TEST_F(DumpToolsLive, ADumpIsMadeDownloadedAndDeleted)
{
    QsmClient::DomainEntity* pc = stoppedMachine();
    ASSERT_TRUE(pc);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString folder = scratch.filePath(QStringLiteral("dumps d\u00e9j\u00e0"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString downloads = scratch.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_TRUE(setDownloadsFolder(downloads));

    Qsv::Test::ModalDriver<MemoryDumpDialog> opened;
    opened.arm([&](MemoryDumpDialog* dialog) {
        auto* create = dialog->findChild<QWidget*>(QStringLiteral("newDumpWidget"));
        auto* busy = dialog->findChild<QProgressBar*>(QStringLiteral("newDumpProgressBar"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("memoryDumpNameLineEdit"));
        auto* createButton = dialog->findChild<QPushButton*>(QStringLiteral("createPushButton"));
        auto* handler = dialog->findChild<QWidget*>(QStringLiteral("dumpHandlerWidget"));
        auto* download = dialog->findChild<QPushButton*>(QStringLiteral("downloadPushButton"));
        auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("deletePushButton"));
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("memoryDumpTableView"));
        auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("downloadProgressBar"));
        Qsv::Test::attachModelTester(table->model());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("entityNameLabel"))->text(),
                  QStringLiteral("Memory dumps for lab-pc1"));

        // Stopped: the create area shows but is disabled; starting enables it.
        EXPECT_TRUE(create->isVisible());
        EXPECT_FALSE(create->isEnabled());
        area->startSelected();
        EXPECT_TRUE(waitFor([&] { return create->isEnabled(); })) << "create area enabled once started";
        EXPECT_FALSE(createButton->isEnabled()) << "no name yet";

        // A start the master fails: the box, the create area back.
        live->addFault("entity-" + std::to_string(pc->getId()), "startMemoryDump", FaultKind::Fail, 1, 0,
                       "::Qsm::QsmError");
        name->setText(QStringLiteral("broken"));
        Qsv::Test::BoxReply box;
        box.arm();
        createButton->click();
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); })) << "start failure box";
        EXPECT_EQ(box.text, QStringLiteral("Memory dump failed"));
        EXPECT_TRUE(create->isVisible());

        // dump1: the busy bar while it runs, then a finished row.
        name->setText(QStringLiteral("dump1"));
        createButton->click();
        EXPECT_TRUE(waitFor([&] { return busy->isVisible() && !create->isVisible(); })) << "busy while dumping";
        EXPECT_TRUE(waitFor(
            [&] {
                return table->model()->rowCount() == 1
                    && table->model()->index(0, 0).data(MemoryDumpModel::FinishedRole).toBool() && !busy->isVisible();
            },
            20000))
            << "dump1 finished";
        EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("dump1"));
        // Announced again: still one row.
        Q_EMIT pc->memoryDumpAdded(table->model()->index(0, 0).data(MemoryDumpModel::IdRole).toInt());
        EXPECT_EQ(table->model()->rowCount(), 1);
        table->selectRow(0);
        EXPECT_TRUE(handler->isEnabled() && download->isEnabled() && remove->isEnabled());
        const QString fileName = table->model()->index(0, 0).data(MemoryDumpModel::FileNameRole).toString();
        const int dumpId = table->model()->index(0, 0).data(MemoryDumpModel::IdRole).toInt();
        const QString named = QStringLiteral("lab-pc1-dump-%1.dump").arg(dumpId);
        const QString local = folder + QLatin1Char('/') + named;

        // Saved as a file named after the machine, chosen from the Downloads folder: the
        // stand-in's bytes, then the success box naming the file.
        chooseFolder(folder);
        box.arm();
        download->click();
        EXPECT_TRUE(chooser.seen);
        EXPECT_TRUE(saving) << "a save dialog, with a file name";
        EXPECT_EQ(startedIn, QDir(downloads).absolutePath());
        EXPECT_EQ(proposed, named);
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); }, 30000)) << "download finished";
        EXPECT_EQ(box.title, QStringLiteral("Success"));
        EXPECT_EQ(box.text, QStringLiteral("The memory dump was saved as %1").arg(local));
        EXPECT_EQ(dumpLiveSha256(local), dumpLiveSha256(standinDump(fileName)));
        EXPECT_FALSE(dumpLiveSha256(local).isEmpty());
        EXPECT_FALSE(bar->isVisible());
        EXPECT_TRUE(table->isEnabled() && download->isEnabled());
        EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog, QStringLiteral("memory_dump_dialog")).isEmpty());

        // Again: the question, and No keeps the file as it is.
        QFile::resize(local, 3);
        const long long before = live->lastSeq();
        chooseFolder(folder);
        Qsv::Test::BoxReply question;
        question.arm(QMessageBox::No);
        download->click();
        EXPECT_EQ(question.defaultButton, QMessageBox::No);
        EXPECT_TRUE(question.text.contains(local));
        EXPECT_EQ(QFileInfo(local).size(), 3);
        int downloads = 0;
        for (const auto& call : live->calls(before))
            downloads += call.operation == "download" ? 1 : 0;
        EXPECT_EQ(downloads, 0);

        // Yes, but the transfer fails: the box, the controls back, the old file kept.
        live->addFault("", "readChunk", FaultKind::Fail, -1, 0, "::Ice::UnknownException");
        chooseFolder(folder);
        question.arm(QMessageBox::Yes);
        box.arm();
        download->click();
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); }, 30000)) << "transfer failure box";
        EXPECT_EQ(box.title, QStringLiteral("Error"));
        EXPECT_TRUE(table->isEnabled() && download->isEnabled() && remove->isEnabled());
        EXPECT_FALSE(bar->isVisible());
        EXPECT_EQ(QFileInfo(local).size(), 3);
        live->resetFaults();

        // Delete: the row leaves on the push.
        table->selectRow(0);
        remove->click();
        EXPECT_TRUE(waitFor([&] { return table->model()->rowCount() == 0; })) << "row gone after delete";
        dialog->reject();
    });
    area->displayMemoryDumpDialog();
    EXPECT_TRUE(opened.seen);
}

TEST_F(DumpToolsLive, OpensOverExactlyOneItemAndShowsItsNameAsText)
{
    QsmClient::DomainEntity* pc = stoppedMachine();
    ASSERT_TRUE(pc);
    {
        Qsv::Test::ModalDriver<MemoryDumpDialog> none;
        none.arm([](MemoryDumpDialog* dialog) { dialog->reject(); });
        select({pc, named(QStringLiteral("lab-switch"))});
        area->displayMemoryDumpDialog();
        select({});
        area->displayMemoryDumpDialog();
        EXPECT_FALSE(none.seen);
    }

    // Another user names the machine with markup or entities: the heading shows the name
    // as typed, in the dialog opened after the rename and in one open while it changes.
    const auto remote = Ice::uncheckedCast<Qsm::EntityPrx>(
        sync(other.topology(topology->topologyId())->getEntityAsync(pc->getId())));
    const auto rename = [&](const QString& shortName) {
        auto entry = sync(remote->getEntryAsync());
        if (!entry)
            return false;
        entry->shortName = shortName;
        return sync(remote->updateEntryAsync(entry)) && waitFor([&] { return pc->getShortName() == shortName; });
    };
    ASSERT_TRUE(rename(QStringLiteral("a&b"))) << "renamed a&b";
    Qsv::Test::ModalDriver<MemoryDumpDialog> opened;
    QStringList headings;
    opened.arm([&](MemoryDumpDialog* dialog) {
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("entityNameLabel"));
        headings << Qsv::Test::shownText(label);
        for (const QString& name : {QStringLiteral("<b>x</b>"), QStringLiteral("x &amp; y"), QStringLiteral("1 < 2")}) {
            EXPECT_TRUE(rename(name)) << "renamed " << name.toStdString();
            EXPECT_TRUE(waitFor([&] { return label->text().endsWith(name); }))
                << "heading follows " << name.toStdString();
            headings << Qsv::Test::shownText(label);
        }
        dialog->reject();
    });
    select({pc});
    area->displayMemoryDumpDialog();
    EXPECT_EQ(headings,
              QStringList({QStringLiteral("Memory dumps for a&b"), QStringLiteral("Memory dumps for <b>x</b>"),
                           QStringLiteral("Memory dumps for x &amp; y"), QStringLiteral("Memory dumps for 1 < 2")}));
}

// A header click sorts on the raw dates and sizes, not on the shown text: the master
// describes three dumps whose day names and size texts sort otherwise.
TEST_F(DumpToolsLive, NewestFirstThenAHeaderClickSortsOnTheRawDatesAndSizes)
{
    QsmClient::DomainEntity* pc = stoppedMachine();
    ASSERT_TRUE(pc);
    area->startSelected();
    ASSERT_TRUE(reaches(pc, Qsm::Status::Started));
    for (const auto& d : Qsv::Test::sortSamples(QStringLiteral("dump"))) {
        // Every description read answers this dump's until the next one starts: its read
        // when announced and the one when it completes.
        live->resetFaults();
        StandinControl::Fault fault;
        fault.operation = "getDumpInfo";
        fault.kind = FaultKind::Reply;
        fault.count = -1;
        const Qsm::MemoryDumpInfo info{d.name + QStringLiteral(".dump"), d.name, d.time, d.size, true};
        fault.result = CorvanelTest::encapsulate(live->control()->ice_getCommunicator(),
                                                 [&](Ice::OutputStream& out) { out.write(info); });
        live->control()->addFault(fault);
        const long long since = live->lastSeq();
        const auto id = std::make_shared<int>(-1);
        pc->startMemoryDump(
            d.name, [id](int dumpId) { *id = dumpId; }, nullptr);
        ASSERT_TRUE(waitFor([&] { return *id > 0; })) << d.name.toStdString() << " started";
        const std::string object = "memorydump-" + std::to_string(pc->getId()) + "-" + std::to_string(*id);
        ASSERT_TRUE(waitFor(
            [&] {
                int reads = 0;
                for (const auto& call : live->calls(since))
                    reads += call.objectName == object && call.operation == "getDumpInfo" ? 1 : 0;
                return reads >= 2;
            },
            20000))
            << d.name.toStdString() << " read when announced and when complete";
    }
    live->resetFaults();

    Qsv::Test::ModalDriver<MemoryDumpDialog> opened;
    opened.arm([&](MemoryDumpDialog* dialog) {
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("memoryDumpTableView"));
        Qsv::Test::attachModelTester(table->model());
        EXPECT_EQ(table->model()->rowCount(), 3);
        // Before any click: newest first, and the header says so.
        QStringList shown;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            shown << table->model()->index(row, 0).data().toString();
        EXPECT_EQ(shown, (QStringList{QStringLiteral("c-dump"), QStringLiteral("b-dump"), QStringLiteral("a-dump")}));
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 1);
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        Qsv::Test::expectHeaderClicksSort(
            table,
            {
                {1, {"a-dump", "b-dump", "c-dump"}}, // date: Sun, Mon, Tue (as text: Mon, Sun, Tue)
                {2, {"b-dump", "a-dump", "c-dump"}}, // size: 512 B, 1.50 KiB, 2.00 KiB (as text: a, c, b)
                {0, {"a-dump", "b-dump", "c-dump"}}, // name
            });
        dialog->reject();
    });
    select({pc});
    area->displayMemoryDumpDialog();
    EXPECT_TRUE(opened.seen);
}
