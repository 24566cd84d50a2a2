// The display records dialog opened from the editor area against the live stand-in
// behind the real router: a recording made by starting and stopping a machine with
// recording on, downloaded through the save dialog (compared with the stand-in's file),
// a transfer that fails and a download the master refuses; the heading over a renamed
// machine.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/displayrecordsdialog/displayrecordsdialog.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/entity/domain.h"

#include "common/slice/entities/entity.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/services/types.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qsv;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

QByteArray recordLiveSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace

class RecordToolsLive : public Qsv::Test::LiveArea<TopologyTestSupport::SmallIds>
{
protected:
    // lab-pc1 with recording on, started and stopped once: one recording.
    QsmClient::DomainEntity* recordedMachine()
    {
        if (!showLoaded(QStringLiteral("Small lab")))
            return nullptr;
        auto* pc = qobject_cast<QsmClient::DomainEntity*>(named(QStringLiteral("lab-pc1")));
        if (!pc)
            return nullptr;
        const auto remote = Ice::uncheckedCast<Qsm::EntityPrx>(
            sync(other.topology(topology->topologyId())->getEntityAsync(pc->getId())));
        auto entry = std::dynamic_pointer_cast<Qsm::DomainEntry>(sync(remote->getEntryAsync()));
        if (!entry)
            return nullptr;
        entry->displayRecordEnabled = true;
        if (!sync(remote->updateEntryAsync(entry)))
            return nullptr;
        select({pc});
        area->defineSelected(QStringLiteral("node1"));
        if (!reaches(pc, Qsm::Status::Stopped))
            return nullptr;
        area->startSelected();
        if (!reaches(pc, Qsm::Status::Started))
            return nullptr;
        area->stopSelected();
        if (!reaches(pc, Qsm::Status::Stopped))
            return nullptr;
        return waitFor([&] { return pc->getRecordsHash().size() == 1; }) ? pc : nullptr;
    }
};

TEST_F(RecordToolsLive, ARecordingIsListedAndDownloaded)
{
    QsmClient::DomainEntity* pc = recordedMachine();
    ASSERT_TRUE(pc) << "a machine with one recording";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString target = scratch.filePath(QStringLiteral("my r\u00e9cording.rec"));

    Qsv::Test::ModalDriver<DisplayRecordsDialog> opened;
    opened.arm([&](DisplayRecordsDialog* dialog) {
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("displayRecordsTableView"));
        auto* download = dialog->findChild<QPushButton*>(QStringLiteral("downloadPushButton"));
        auto* remove = dialog->findChild<QPushButton*>(QStringLiteral("deletePushButton"));
        Qsv::Test::attachModelTester(table->model());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("entityNameLabel"))->text(),
                  QStringLiteral("Display records for lab-pc1"));
        if (table->model()->rowCount() != 1) {
            ADD_FAILURE() << "one row expected, got " << table->model()->rowCount();
            dialog->reject();
            return;
        }
        const QString name = table->model()->index(0, 0).data().toString();
        // Announced again: still one row.
        Q_EMIT pc->displayRecordAdded(table->model()->index(0, 0).data(DisplayRecordsModel::IdRole).toLongLong());
        EXPECT_EQ(table->model()->rowCount(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^lab-pc1-record-\\d+\\.rec$")).match(name).hasMatch())
            << name.toStdString();
        const long long recordId = table->model()->index(0, 0).data(DisplayRecordsModel::IdRole).toLongLong();
        EXPECT_FALSE(download->isEnabled());
        table->selectRow(0);
        EXPECT_TRUE(download->isEnabled() && remove->isEnabled());

        // The save dialog proposes the record's name; the file lands where it is told.
        Qsv::Test::ModalDriver<QFileDialog> saveAs;
        QString proposed;
        saveAs.arm([&](QFileDialog* chooser) {
            proposed = chooser->selectedFiles().value(0);
            chooser->selectFile(target);
            static_cast<QDialog*>(chooser)->accept();
        });
        Qsv::Test::BoxReply box;
        box.arm();
        download->click();
        EXPECT_TRUE(saveAs.seen);
        EXPECT_EQ(QFileInfo(proposed).fileName(), name);
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); }, 30000)) << "record downloaded";
        EXPECT_EQ(box.text, QStringLiteral("File successfully downloaded"));
        const QString original = QFileInfo(live->server().databasePath()).absolutePath()
            + QStringLiteral("/standin/records/entry%1-record%2.rec").arg(pc->getEntryId()).arg(recordId);
        EXPECT_FALSE(recordLiveSha256(target).isEmpty());
        EXPECT_EQ(recordLiveSha256(target), recordLiveSha256(original));
        EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog, QStringLiteral("display_records_dialog")).isEmpty());

        // A download into `target`, chosen in the save dialog, that is answered by a box.
        const auto downloadAgain = [&] {
            QFile::remove(target);
            saveAs.arm([&](QFileDialog* chooser) {
                chooser->selectFile(target);
                static_cast<QDialog*>(chooser)->accept();
            });
            box.arm();
            download->click();
        };

        // The transfer fails on its way: the reason in a box, the controls back, no file.
        live->addFault("", "readChunk", FaultKind::Fail, -1, 0, "::Ice::UnknownException");
        downloadAgain();
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); }, 30000)) << "transfer failure box";
        EXPECT_EQ(box.title, QStringLiteral("Error"));
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("The display record could not be downloaded: ")))
            << box.text.toStdString();
        EXPECT_EQ(box.format, Qt::PlainText);
        EXPECT_TRUE(table->isEnabled() && download->isEnabled() && remove->isEnabled());
        EXPECT_FALSE(QFileInfo::exists(target));
        live->resetFaults();

        // The master refuses the next download: a box and the controls back.
        live->addFault("entity-" + std::to_string(pc->getId()), "downloadDisplayRecord", FaultKind::Fail, 1, 0,
                       "::Qsm::QsmError");
        downloadAgain();
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); })) << "refusal box";
        EXPECT_EQ(box.title, QStringLiteral("Error"));
        EXPECT_TRUE(table->isEnabled() && download->isEnabled() && remove->isEnabled());
        EXPECT_FALSE(QFileInfo::exists(target));
        dialog->reject();
    });
    area->displayDisplayRecordsDialog();
    EXPECT_TRUE(opened.seen);
}

// The sample's lab-pc2 records its display: it comes with two recordings, a run makes a
// third, and the dialog lists the three; the new one downloads as the platform keeps it.
TEST_F(RecordToolsLive, TheSampleMachineListsItsSeededRecordingsAndOneMadeWhileItRan)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    auto* pc = qobject_cast<QsmClient::DomainEntity*>(named(QStringLiteral("lab-pc2")));
    ASSERT_TRUE(pc);
    EXPECT_TRUE(pc->getFlags() & QsmClient::DisplayRecordFlag) << "Display Records offered";
    ASSERT_TRUE(waitFor([&] { return pc->getRecordsHash().size() == 2; })) << "the two seeded recordings";
    select({pc});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(reaches(pc, Qsm::Status::Stopped));
    area->startSelected();
    ASSERT_TRUE(reaches(pc, Qsm::Status::Started));
    area->stopSelected();
    ASSERT_TRUE(reaches(pc, Qsm::Status::Stopped));
    ASSERT_TRUE(waitFor([&] { return pc->getRecordsHash().size() == 3; })) << "the run's recording";

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString target = scratch.filePath(QStringLiteral("lab-pc2 run.rec"));
    QStringList names;
    Qsv::Test::ModalDriver<DisplayRecordsDialog> opened;
    opened.arm([&](DisplayRecordsDialog* dialog) {
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("displayRecordsTableView"));
        auto* download = dialog->findChild<QPushButton*>(QStringLiteral("downloadPushButton"));
        Qsv::Test::attachModelTester(table->model());
        int newest = -1;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            names << table->model()->index(row, 0).data().toString();
            if (names.last() == QStringLiteral("lab-pc2-record-3.rec"))
                newest = row;
        }
        // Every column shows whole: none is cut at the dialog's edge.
        QAbstractItemView* view = table; // sizeHintForColumn is public here
        EXPECT_TRUE(waitFor([&] {
            const int end = table->columnViewportPosition(2) + table->columnWidth(2);
            return table->columnWidth(2) >= view->sizeHintForColumn(2) && end <= table->viewport()->width()
                && table->columnViewportPosition(3) + view->sizeHintForColumn(3) <= table->viewport()->width();
        })) << "wait: the End and Size columns whole";
        EXPECT_FALSE(Qsv::Test::saveScreenshot(dialog, QStringLiteral("display_records_seeded")).isEmpty());
        if (newest < 0) {
            dialog->reject();
            return;
        }
        const long long recordId = table->model()->index(newest, 0).data(DisplayRecordsModel::IdRole).toLongLong();
        table->selectRow(newest);
        Qsv::Test::ModalDriver<QFileDialog> saveAs;
        saveAs.arm([&](QFileDialog* chooser) {
            EXPECT_EQ(chooser->directory().absolutePath(), QDir::homePath()) << "opens in the home folder";
            chooser->selectFile(target);
            static_cast<QDialog*>(chooser)->accept();
        });
        Qsv::Test::BoxReply box;
        box.arm();
        download->click();
        EXPECT_TRUE(waitFor([&] { return !box.text.isEmpty(); }, 30000)) << "record downloaded";
        EXPECT_EQ(box.text, QStringLiteral("File successfully downloaded"));
        const QString original = QFileInfo(live->server().databasePath()).absolutePath()
            + QStringLiteral("/standin/records/entry%1-record%2.rec").arg(pc->getEntryId()).arg(recordId);
        EXPECT_FALSE(recordLiveSha256(target).isEmpty());
        EXPECT_EQ(recordLiveSha256(target), recordLiveSha256(original));
        dialog->reject();
    });
    area->displayDisplayRecordsDialog();
    EXPECT_TRUE(opened.seen);
    names.sort();
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("lab-pc2-record-1.rec"), QStringLiteral("lab-pc2-record-2.rec"),
                           QStringLiteral("lab-pc2-record-3.rec")}));
}

TEST_F(RecordToolsLive, OpensOverOneMachineOnlyAndShowsItsNameAsText)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    auto* pc = qobject_cast<QsmClient::DomainEntity*>(named(QStringLiteral("lab-pc1")));
    ASSERT_TRUE(pc);
    QsmClient::GenericEntity* wire = nullptr;
    for (QsmClient::GenericEntity* e : topology->getEntities(true)) {
        if (area->wireGraphics().contains(e->getId()))
            wire = e;
    }
    ASSERT_TRUE(wire);
    {
        Qsv::Test::ModalDriver<DisplayRecordsDialog> none;
        none.arm([](DisplayRecordsDialog* dialog) { dialog->reject(); });
        for (const QList<QsmClient::GenericEntity*>& selection :
             {QList<QsmClient::GenericEntity*>{wire}, {named(QStringLiteral("lab-switch"))}, {pc, wire}, {}}) {
            select(selection);
            area->displayDisplayRecordsDialog();
        }
        EXPECT_FALSE(none.seen);
    }

    // Another user renames the machine while the dialog is open: the heading shows the
    // name as typed, markup and entities included.
    const auto remote = Ice::uncheckedCast<Qsm::EntityPrx>(
        sync(other.topology(topology->topologyId())->getEntityAsync(pc->getId())));
    QStringList headings;
    Qsv::Test::ModalDriver<DisplayRecordsDialog> opened;
    opened.arm([&](DisplayRecordsDialog* dialog) {
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("entityNameLabel"));
        for (const QString& name : {QStringLiteral("a&b"), QStringLiteral("<b>x</b>"), QStringLiteral("x &amp; y")}) {
            auto entry = sync(remote->getEntryAsync());
            if (!entry) {
                ADD_FAILURE() << "no entry for lab-pc1";
                break;
            }
            entry->shortName = name;
            EXPECT_TRUE(sync(remote->updateEntryAsync(entry)));
            EXPECT_TRUE(waitFor([&] { return label->text().endsWith(name); }))
                << "heading follows " << name.toStdString();
            headings << Qsv::Test::shownText(label);
        }
        dialog->reject();
    });
    select({pc});
    area->displayDisplayRecordsDialog();
    EXPECT_TRUE(opened.seen);
    EXPECT_EQ(headings,
              QStringList({QStringLiteral("Display records for a&b"), QStringLiteral("Display records for <b>x</b>"),
                           QStringLiteral("Display records for x &amp; y")}));
}

// A header click sorts on the raw values, not on the shown text: the master lists three
// records whose day names and size texts sort otherwise than their times and sizes.
TEST_F(RecordToolsLive, NewestFirstThenAHeaderClickSortsOnTheRawTimesAndSizes)
{
    Topology* lab = open(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    const auto entities = sync(other.topology(lab->topologyId())->getEntitiesAsync());
    std::string servant;
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        const auto entry = sync(it.value()->getEntryAsync());
        if (entry && entry->shortName == QStringLiteral("lab-pc1"))
            servant = "entity-" + std::to_string(it.key());
    }
    ASSERT_FALSE(servant.empty());
    const auto communicator = live->control()->ice_getCommunicator();
    const auto reply = [&](const std::string& operation, Ice::ByteSeq result) {
        StandinControl::Fault fault;
        fault.objectName = servant;
        fault.operation = operation;
        fault.kind = FaultKind::Reply;
        fault.result = std::move(result);
        live->control()->addFault(fault);
    };
    reply("getDisplayRecords", CorvanelTest::encapsulate(communicator, [](Ice::OutputStream& out) {
              out.writeSize(3);
              for (const Ice::Long id : {11, 12, 13})
                  out.write(id);
          }));
    for (const auto& r : Qsv::Test::sortSamples(QStringLiteral("rec"))) {
        const Qsm::DisplayRecordInfo info{r.name, r.time, r.time + 60000, r.size, false};
        reply("getDisplayRecordById",
              CorvanelTest::encapsulate(communicator, [&](Ice::OutputStream& out) { out.write(info); }));
    }
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    auto* pc = qobject_cast<QsmClient::DomainEntity*>(named(QStringLiteral("lab-pc1")));
    ASSERT_TRUE(pc);
    ASSERT_TRUE(waitFor([&] { return pc->getRecordsHash().size() == 3; })) << "three records listed";

    Qsv::Test::ModalDriver<DisplayRecordsDialog> opened;
    opened.arm([&](DisplayRecordsDialog* dialog) {
        auto* table = dialog->findChild<QTableView*>(QStringLiteral("displayRecordsTableView"));
        Qsv::Test::attachModelTester(table->model());
        EXPECT_EQ(table->model()->rowCount(), 3);
        // Before any click: newest start first, and the header says so.
        QStringList shown;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            shown << table->model()->index(row, 0).data().toString();
        EXPECT_EQ(shown, (QStringList{QStringLiteral("c-rec"), QStringLiteral("b-rec"), QStringLiteral("a-rec")}));
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), 1);
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        Qsv::Test::expectHeaderClicksSort(
            table,
            {
                {1, {"a-rec", "b-rec", "c-rec"}}, // start: Sun, Mon, Tue (as text: Mon, Sun, Tue)
                {2, {"a-rec", "b-rec", "c-rec"}}, // end
                {3, {"b-rec", "a-rec", "c-rec"}}, // size: 512 B, 1.50 KiB, 2.00 KiB (as text: a, c, b)
                {0, {"a-rec", "b-rec", "c-rec"}}, // name
            });
        dialog->reject();
    });
    select({pc});
    area->displayDisplayRecordsDialog();
    EXPECT_TRUE(opened.seen);
}
