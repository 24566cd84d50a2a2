// The ISO manager dialog against the live stand-in behind the real router: real ISO 9660
// images (xorriso) chosen in the Qt file dialog upload one at a time and land intact, a
// transfer that breaks part-way is reported and the queue goes on, removals go one at a
// time after the question.
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"

#include "libqsmclient/platform/isomanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"

#include "common/slice/services/isomanager.h"
#include "common/slice/services/master.h"
#include "strovex/slice/filetransfer.h"
#include "strovex/transfer/datafilterpipeline.h"

#include "testsupport/clientsuite.h"
#include "testsupport/messagecapture.h"
#include "testsupport/modalbox.h"
#include "testsupport/waitfor.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

#include <gtest/gtest.h>

using StandinControl::FaultKind;

namespace {

class IsoManagerLive : public CorvanelTest::ClientSuite<IsoManagerLive>
{
protected:
    // The session is logged out first, while the suite's own teardown has not run yet.
    void TearDown() override
    {
        RightsTest::logout();
        ClientSuite::TearDown();
    }

    // A 2 MiB ISO 9660 image named `name` in the test's folder; empty on failure.
    QString makeIso(const QString& name)
    {
        // The content folder is the image's name plus ".d", so alpha.iso is built from alpha.iso.d
        // and the two can lie side by side.
        const QString content = images.filePath(name + QStringLiteral(".d"));
        QDir().mkpath(content);
        QFile data(content + QStringLiteral("/data.bin"));
        if (!data.open(QIODevice::WriteOnly))
            return {};
        // 2097152 - 65536 = 2031616 bytes of data. The test that shortens an image to 1000000
        // bytes relies on the image being larger than that.
        QByteArray block(2 * 1024 * 1024 - 64 * 1024, '\0');
        // The pattern repeats after 256 bytes and is shifted by the length of the name: alpha.iso
        // (9 characters) starts 9, 40, 71, beta disk.iso (13) starts 13, 44, 75.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 31 + name.size()) & 0xff);
        data.write(block);
        // Closing writes out what QFile still buffers; xorriso reads the file from another process
        // and would otherwise find it short.
        data.close();
        const QString image = images.filePath(name);
        QProcess xorriso;
        // The arguments go to the process as a list, without a shell, so the space in "beta
        // disk.iso" needs no quoting here.
        xorriso.start(QStringLiteral("xorriso"),
                      {"-as", "mkisofs", "-quiet", "-V", "CORVANELTEST", "-o", image, content});
        // waitForFinished() is false both when the program could not start and when 60 seconds
        // have passed, so either ends here as well as a non-zero exit code.
        if (!xorriso.waitForFinished(60000) || xorriso.exitCode() != 0) {
            // The ASSERT macros need a function that returns void. This one records the failure
            // and returns an empty name, on which the callers' own ASSERT stops the test.
            ADD_FAILURE() << "xorriso: " << xorriso.readAllStandardError().toStdString();
            return {};
        }
        return image;
    }

    // The file is hashed from the device to its end, without loading it whole. A file that cannot
    // be opened gives an empty array, which differs from the 64 hex digits of an empty file.
    static QByteArray sha256(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return hash.result().toHex();
    }

    // The stand-in's copy of an uploaded file.
    static QString landed(const QString& fileName)
    {
        // The name is a wildcard filter, so a caller may pass "changing.iso*" to catch names with
        // something appended. The first match found in any subfolder is returned, or an empty
        // string when there is none.
        QDirIterator it(live->server().directory(), {fileName}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // Chooses `names` of the images folder in the Qt file dialog that Add opens.
    std::unique_ptr<TestSupport::ModalAnswer> chooseInFileDialog(const QStringList& names)
    {
        // Qt's dialog reads several names from its edit as quoted words: "alpha.iso" "beta
        // disk.iso". Without the quotes the space inside a name would be ambiguous.
        QStringList quoted;
        for (const QString& name : names)
            quoted << QStringLiteral("\"%1\"").arg(name);
        // The folder and the quoted names are captured by value, because the lambda runs only when
        // the dialog opens, after this function has returned.
        const QString dir = images.path();
        // The caller holds the returned object in a local until the click that opens the dialog is
        // over, then asks it whether it answered.
        return std::make_unique<TestSupport::ModalAnswer>(
            QStringLiteral("Open"), [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
            [dir, quoted](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                // It opens in the home folder, not the program's working folder.
                EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
                // The folder is set before the names, which carry no path and are looked up in the
                // dialog's current folder.
                dialog->setDirectory(dir);
                // "fileNameEdit" is the object name inside Qt's own file dialog; a native dialog
                // of the platform would have no such child to fill in.
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(quoted.join(QLatin1Char(' ')));
            });
    }

    // A snapshot in row order. The texts include suffixes such as " (Deleting...)", so an exact
    // contains() on the result matches only a row without one.
    static QStringList rows(QListWidget* list)
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }

    // The numbers come back in the order of the log and can be compared with values of lastSeq(),
    // which is how the tests show that one request came after another event.
    std::vector<long long> callSeqs(long long since, const std::string& operation) const
    {
        std::vector<long long> seqs;
        for (const auto& call : live->calls(since))
            if (call.objectName == "isoManager" && call.operation == operation)
                seqs.push_back(call.seq);
        return seqs;
    }

    // A transfer's chunk has reached the master since `since`.
    bool chunkArrived(long long since) const
    {
        // Only the operation is compared, not the object, so a chunk of any transfer counts,
        // whoever sent it. Callers use it while theirs is the only transfer under way.
        for (const auto& call : live->calls(since))
            if (call.operation == "writeFile")
                return true;
        return false;
    }

    // Each test gets a fixture of its own and so a fresh folder, which QTemporaryDir deletes with
    // its images when the fixture goes.
    QTemporaryDir images;
};

// The order is proved from the log and not from timing: at each landing and each removal the
// position of the log is noted, and the next request must have a higher number.
TEST_F(IsoManagerLive, ChosenImagesUploadOneAtATimeAndLandIntact)
{
    // A missing xorriso fails the test with a plain message instead of leaving makeIso() to report
    // a process that never started.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) << "xorriso is missing";
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    const QStringList names{"alpha.iso", "beta disk.iso", "gamma.iso"};
    for (const QString& name : names)
        ASSERT_FALSE(makeIso(name).isEmpty()) << name.toStdString();

    // Where the log stands at each landing, taken before the dialog hears of it (and
    // starts the next upload): connected first, this runs first.
    std::vector<long long> landedAt;
    QsmClient::IsoManager* isos = session->isoManager();
    // The receiver of the connections below; they end when it is destroyed with the test, whatever
    // the life of the session's manager that sends the signals.
    QObject landingsContext;
    QObject::connect(isos, &QsmClient::IsoManager::isoFileAdded, &landingsContext,
                     [&](const QString&) { landedAt.push_back(live->lastSeq()); });

    // At each removal's report, before the dialog hears of it: the log and the rows.
    struct Removal
    {
        QString name;
        long long seq;
        QStringList rows;
        bool greyAndLocked;
    };
    std::vector<Removal> removals;
    // Stays null until the dialog exists. The removal handler has to be connected before that, so
    // it checks the pointer and ignores reports that come too early.
    QListWidget* list = nullptr;
    QObject::connect(isos, &QsmClient::IsoManager::isoFileRemoved, &landingsContext, [&](const QString& name) {
        if (!list)
            return;
        // The rows are copied here, while the dialog has not yet handled the report, so the
        // removed image still shows with its " (Deleting...)" suffix.
        Removal removal{name, live->lastSeq(), rows(list), false};
        // The row is found by its beginning, since its text is the name plus a suffix at this
        // moment. Grey text and no item flags together mean it can neither be selected nor used.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->text().startsWith(name))
                removal.greyAndLocked = list->item(row)->foreground().color() == QColor(Qt::gray)
                    && list->item(row)->flags() == Qt::NoItemFlags;
        removals.push_back(removal);
    });

    // The dialog is built after the two connections above, because Qt calls slots in the order
    // they were connected. Built earlier, it could start the next request before the log's
    // position was noted.
    Qsv::IsoManagerDialog dialog;
    dialog.show();
    list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    ASSERT_TRUE(list && add);
    // The mark is taken before Add is clicked, so the requests counted later are the ones this
    // dialog caused.
    const long long since = live->lastSeq();

    // What the list shows while a file travels.
    QStringList uploadingRows;
    // Starts true and is only ever cleared, so a single wrong row at any progress signal fails the
    // test. It proves something only if rows were seen, hence the separate check that
    // uploadingRows is not empty.
    bool greyAndLocked = true;
    QObject::connect(isos, &QsmClient::IsoManager::isoUploadProgressed, list, [&](const QString& name, int) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            // The compared text stops before the progress figure, so the row matches at whatever
            // progress it shows; other rows are passed over.
            if (!item->text().startsWith(name + QStringLiteral(" (Uploading... ")))
                continue;
            uploadingRows << item->text();
            greyAndLocked = greyAndLocked && item->foreground().color() == QColor(Qt::gray)
                && item->flags() == Qt::NoItemFlags;
        }
    });

    // The answer must exist before the click: click() returns only once the file dialog has
    // closed, which is why answered() can be checked directly after it.
    auto choose = chooseInFileDialog(names);
    ASSERT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000))
        << "wait: the master's answer unlocks Add";
    add->click();
    EXPECT_TRUE(choose->answered());
    // The match is exact, so a row that still reads " (Uploading... " does not count as listed;
    // the wait ends when all three names stand bare.
    auto allListed = [&] {
        const QStringList texts = rows(list);
        for (const QString& name : names)
            if (!texts.contains(QStringLiteral("local:/") + name))
                return false;
        return true;
    };
    ASSERT_TRUE(TestSupport::waitFor(allListed, 60000))
        << "wait: three listed; rows: " << rows(list).join(", ").toStdString();

    // One request at a time: each after the previous file landed.
    const auto requests = callSeqs(since, "requestIsoUploadProxy");
    // The sizes are asserted, not just expected, because the comparisons after them index both
    // vectors.
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(landedAt.size(), 3u);
    // If alpha.iso landed when the log stood at 40, the request for beta disk.iso must have a
    // number above 40; a request sent alongside the first upload would have a lower one.
    EXPECT_GT(requests[1], landedAt[0]);
    EXPECT_GT(requests[2], landedAt[1]);
    EXPECT_FALSE(uploadingRows.isEmpty());
    EXPECT_TRUE(greyAndLocked);
    for (const QString& name : names) {
        const QString copy = landed(name);
        // The copy's existence is settled first, because sha256() of an empty path would give an
        // empty array and a less telling failure.
        ASSERT_FALSE(copy.isEmpty()) << name.toStdString();
        EXPECT_EQ(sha256(copy), sha256(images.filePath(name))) << name.toStdString();
    }
    EXPECT_TRUE(add->isEnabled());
    Qsv::Test::saveScreenshot(&dialog, QStringLiteral("isomanager-dialog"));

    // Two removals, one at a time, after the question.
    for (int row = 0; row < list->count(); ++row) {
        // Every row is set one way or the other, so beta disk.iso is explicitly deselected and
        // exactly two images go into the question.
        const QString text = list->item(row)->text();
        list->item(row)->setSelected(text == QStringLiteral("local:/alpha.iso")
                                     || text == QStringLiteral("local:/gamma.iso"));
    }
    // A new mark, so that removeIso requests are counted from here on.
    const long long beforeRemoval = live->lastSeq();
    TestSupport::ModalAnswer yes(QStringLiteral("Yes"));
    dialog.findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    EXPECT_TRUE(yes.answered());
    // By the files' names, under a title that says what it asks.
    EXPECT_EQ(yes.text(), QStringLiteral("Delete the 2 ISO images 'alpha.iso', 'gamma.iso'?"));
    EXPECT_EQ(yes.title(), QStringLiteral("Delete ISO images"));
    // Both conditions are needed: the rows show that the dialog has finished, the two entries in
    // removals are what the checks below index.
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const QStringList texts = rows(list);
            return !texts.contains(QStringLiteral("local:/alpha.iso"))
                && !texts.contains(QStringLiteral("local:/gamma.iso")) && removals.size() == 2;
        },
        30000))
        << "wait: both removed; rows: " << rows(list).join(", ").toStdString();
    // One at a time: the second request after the first removal's report. Each row reads
    // " (Deleting...)" while its removal travels, the other one only once it is sent.
    const auto removalRequests = callSeqs(beforeRemoval, "removeIso");
    ASSERT_EQ(removalRequests.size(), 2u);
    EXPECT_GT(removalRequests[1], removals[0].seq);
    // Compared as sets, since the test does not fix which of the two images is removed first.
    EXPECT_EQ(QSet<QString>({removals[0].name, removals[1].name}),
              QSet<QString>({QStringLiteral("local:/alpha.iso"), QStringLiteral("local:/gamma.iso")}));
    const QString second = removals[1].name;
    for (const Removal& removal : removals) {
        EXPECT_TRUE(removal.rows.contains(removal.name + QStringLiteral(" (Deleting...)")))
            << removal.rows.join(", ").toStdString();
        EXPECT_TRUE(removal.greyAndLocked) << removal.name.toStdString();
    }
    // An exact match, so it holds only if the second row had no suffix when the first removal was
    // reported.
    EXPECT_TRUE(removals[0].rows.contains(second))
        << "the second row waits, unmarked: " << removals[0].rows.join(", ").toStdString();
    EXPECT_TRUE(rows(list).contains(QStringLiteral("local:/beta disk.iso")));
    EXPECT_TRUE(landed(QStringLiteral("alpha.iso")).isEmpty());
}

// Another user's image that lands while ours travels is listed, and our queue waits for
// our own file.
TEST_F(IsoManagerLive, AnotherUsersUploadIsListedAndTheQueueWaitsForOurOwn)
{
    // A client apart from the dialog's session, used here only to create the second user.
    auto admin = RightsTest::adminClient(*live);
    const QString name = QStringLiteral("isouploader");
    const QString password = QStringLiteral("Iso-uploader-test-password-1");
    // The new user gets the manageIso right as well as the read right, because the upload below is
    // made under that name and the master refuses one without it.
    ASSERT_GT(RightsTest::addUser(*admin, name, password,
                                  {QStringLiteral("quellin.entityentry.read"), QStringLiteral("isomanager.manageIso")}),
              0);
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    const QStringList names{"ours-1.iso", "ours-2.iso"};
    for (const QString& file : names)
        ASSERT_FALSE(makeIso(file).isEmpty()) << file.toStdString();
    const QString foreignImage = makeIso(QStringLiteral("theirs.iso"));
    ASSERT_FALSE(foreignImage.isEmpty());

    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    const long long since = live->lastSeq();
    // Our first transfer is held at its first chunk.
    live->addFault("", "writeFile", FaultKind::Delay, 1, -1);
    auto choose = chooseInFileDialog(names);
    ASSERT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000))
        << "wait: the master's answer unlocks Add";
    add->click();
    EXPECT_TRUE(choose->answered());
    // This wait also decides who is held. The fault covers one writeFile call, so our chunk must
    // have used it up before the other user starts to write, or their transfer would be held
    // instead.
    auto written = [&] { return chunkArrived(since); };
    ASSERT_TRUE(TestSupport::waitFor(written, 30000)) << "wait: our first chunk held";

    // The other user's upload, start to end, on a connection of its own.
    {
        // The client lives only in this block, so the other user's connection is gone before the
        // dialog's list is checked.
        LiveTest::Client other(live->server(), name, password);
        auto master = Ice::uncheckedCast<Qsm::MasterPrx>(other.master());
        // Ice keeps a context with the proxy it was set on and does not pass it to proxies
        // returned by calls, so it is set again on the manager and on the transfer.
        auto isos = master->getIsoManager()->ice_context(other.context());
        auto transfer = isos->requestIsoUploadProxy(QStringLiteral("local:/theirs.iso"))->ice_context(other.context());
        QFile image(foreignImage);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        transfer->startTransfer(Strovex::FileTransferType::Upload);
        // In chunks of the size the client sends: a message has a size bound.
        const QByteArray content = image.readAll();
        // No offset is sent, so the chunks must go in file order. mid() cuts the last one short at
        // the end of the content.
        for (int at = 0; at < content.size(); at += Strovex::maxTransferChunkSize / 2)
            transfer->writeFile(content.mid(at, Strovex::maxTransferChunkSize / 2));
        transfer->finishTransfer(true);
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return rows(list).contains(QStringLiteral("local:/theirs.iso")); }, 15000))
        << "wait: their image listed; rows: " << rows(list).join(", ").toStdString();
    // Had the dialog taken the landing of theirs.iso for that of ours-1.iso, it would have asked
    // for ours-2.iso already and the count would be three.
    EXPECT_EQ(callSeqs(since, "requestIsoUploadProxy").size(), 2u) << "ours and theirs: our second waits";
    EXPECT_FALSE(add->isEnabled());
    for (const QString& text : rows(list))
        EXPECT_FALSE(text.startsWith(QStringLiteral("local:/ours-2.iso"))) << text.toStdString();

    // Lets the held chunk go on; only now can ours-1.iso land and the queue move to ours-2.iso.
    live->control()->releaseDropped();
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            const QStringList texts = rows(list);
            return texts.contains(QStringLiteral("local:/ours-1.iso"))
                && texts.contains(QStringLiteral("local:/ours-2.iso"));
        },
        60000))
        << "wait: both of ours listed; rows: " << rows(list).join(", ").toStdString();
    // The two requests from before plus the one for ours-2.iso: the interruption neither repeated
    // nor dropped any.
    EXPECT_EQ(callSeqs(since, "requestIsoUploadProxy").size(), 3u);
    for (const QString& file : names)
        EXPECT_EQ(sha256(landed(file)), sha256(images.filePath(file))) << file.toStdString();
    EXPECT_EQ(sha256(landed(QStringLiteral("theirs.iso"))), sha256(foreignImage));
    EXPECT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000)) << "wait: Add back after the queue";
}

// Three files make the point: the first shows that the queue works, the second breaks, and the
// third can be listed only if the queue survives the error.
TEST_F(IsoManagerLive, ABrokenTransferIsReportedAndTheQueueGoesOn)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    const QStringList names{"one.iso", "two.iso", "three.iso"};
    for (const QString& name : names)
        ASSERT_FALSE(makeIso(name).isEmpty()) << name.toStdString();
    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    // The second transfer breaks: the fault is armed when the first one lands.
    QObject::connect(session->isoManager(), &QsmClient::IsoManager::isoFileAdded, list, [&](const QString& name) {
        // Only the landing of one.iso arms the fault, and for a single call, so the chunks of
        // three.iso pass. The signal carries the name with its storage prefix.
        if (name == QStringLiteral("local:/one.iso"))
            live->addFault("", "writeFile", FaultKind::Fail, 1);
    });
    auto choose = chooseInFileDialog(names);
    // Chosen by window title, because the file dialog opens while this answer is already waiting
    // and must not be taken for the error box.
    TestSupport::ModalAnswer error(
        QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("ISO image not uploaded"); });
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000))
        << "wait: the master's answer unlocks Add";
    add->click();
    ASSERT_TRUE(TestSupport::waitFor([&] { return rows(list).contains(QStringLiteral("local:/three.iso")); }, 60000))
        << "wait: the third file listed; rows: " << rows(list).join(", ").toStdString();
    // No wait is needed: three.iso comes after the failure in the queue, so by the time it is
    // listed the box must have been dealt with.
    EXPECT_TRUE(error.answered());
    // By the chosen file's name, said once, with the reason.
    EXPECT_TRUE(error.text().startsWith(QStringLiteral("The upload of two.iso failed: ")))
        << error.text().toStdString();
    EXPECT_FALSE(error.text().contains(QStringLiteral("local:/"))) << error.text().toStdString();
    EXPECT_FALSE(error.text().contains(QStringLiteral("File transfer of"))) << error.text().toStdString();
    EXPECT_TRUE(rows(list).contains(QStringLiteral("local:/one.iso")));
    // Compared by the beginning of the text, so a leftover row still marked as uploading would be
    // found as well.
    for (const QString& text : rows(list))
        EXPECT_FALSE(text.startsWith(QStringLiteral("local:/two.iso"))) << text.toStdString();
}

// A master that fails to hand out the upload: the box says it in a sentence, what Ice said
// under Details, and nothing is listed.
TEST_F(IsoManagerLive, AFailedUploadRequestIsToldInASentence)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    ASSERT_FALSE(makeIso(QStringLiteral("refused.iso")).isEmpty());
    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000))
        << "wait: the master's answer unlocks Add";
    // Here the request for the transfer fails, before any chunk is sent. The text "disk full"
    // given to the fault has to come back in the box's sentence, the exception's name only under
    // the details.
    live->addFault("isoManager", "requestIsoUploadProxy", FaultKind::Fail, 1, 0, "::Ice::UnknownException", "disk full");
    auto choose = chooseInFileDialog({QStringLiteral("refused.iso")});
    // The third argument runs on the box while it is open, the only time at which its main text
    // and its details can be examined together.
    TestSupport::ModalAnswer error(
        QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("ISO image not uploaded"); },
        [](QWidget* w) {
            Qsv::Test::expectFailureBox(w, QStringLiteral("Could not upload refused.iso: "),
                                        QStringLiteral("UnknownException"));
        });
    add->click();
    // Unlike the file dialog, this box is not tied to the click: it appears when the master's
    // answer arrives, so it has to be waited for.
    ASSERT_TRUE(TestSupport::waitFor([&] { return error.answered(); }, 15000)) << "wait: the failure's box";
    EXPECT_EQ(error.text().toStdString(),
              "Could not upload refused.iso: The master could not do it: disk full.\nNothing was stored.");
    for (const QString& text : rows(list))
        EXPECT_FALSE(text.contains(QStringLiteral("refused.iso"))) << text.toStdString();
}

// A deletion the master refuses or fails: its box names the image by its file name with the
// master's reason, and the image stays listed.
TEST_F(IsoManagerLive, AFailedDeletionNamesTheImageAndTheReason)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("deleteButton"));
    ASSERT_TRUE(list && remove);
    const QString listed = QStringLiteral("local:/tools.iso");
    ASSERT_TRUE(TestSupport::waitFor([&] { return rows(list).contains(listed); }, 15000)) << "wait: the list";
    // Nothing selected, the right answered: Delete is off and says what turns it on.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return remove->toolTip() == QStringLiteral("Select the images to delete in the list first.");
    })) << "wait: Delete's reason once the right is answered; it says "
        << remove->toolTip().toStdString();
    // Checked after the tooltip, because Delete is locked for another reason until the right is
    // known; only now does the lock mean that nothing is selected.
    EXPECT_FALSE(remove->isEnabled());
    // Two ways to fail: Fail raises an exception whose text appears in the box, False makes the
    // call return false, so there is no reason to quote and the sentence just says it was refused.
    const struct
    {
        FaultKind kind;
        const char* shown;
    } cases[] = {
        {FaultKind::Fail, "Could not delete the ISO image tools.iso: The master could not do it: tools.iso is in use."},
        {FaultKind::False, "Could not delete the ISO image tools.iso: the master refused it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Each pass selects the image afresh. The second pass depends on the first having left
        // tools.iso in the list.
        for (int row = 0; row < list->count(); ++row)
            list->item(row)->setSelected(list->item(row)->text() == listed);
        ASSERT_TRUE(TestSupport::waitFor([&] { return remove->isEnabled(); }, 15000)) << "wait: Delete enabled";
        // Armed for one call only, so each pass meets its own kind of failure. The exception's
        // text is passed in both passes but is expected in the box only for Fail.
        live->addFault("isoManager", "removeIso", c.kind, 1, 0, "::Ice::UnknownException", "tools.iso is in use");
        // Both answers are set up before the click: this one takes the question, the other waits
        // by title for the box that follows the master's reply.
        TestSupport::ModalAnswer yes(QStringLiteral("Yes"));
        TestSupport::ModalAnswer error(QStringLiteral("OK"), [](QWidget* w) {
            return w->windowTitle() == QStringLiteral("ISO image not deleted");
        });
        remove->click();
        EXPECT_TRUE(yes.answered());
        ASSERT_TRUE(TestSupport::waitFor([&] { return error.answered(); }, 15000)) << "wait: the failure's box";
        EXPECT_EQ(error.text().toStdString(), c.shown);
        EXPECT_TRUE(TestSupport::waitFor([&] { return rows(list).contains(listed); }, 15000))
            << "the image is no longer listed: " << rows(list).join(", ").toStdString();
    }
}

// The chosen image is shortened while its first chunk is held at the master: the box
// says in plain words that the file changed and nothing was stored, and the master has
// no such image.
TEST_F(IsoManagerLive, AnImageThatChangesWhileItUploadsIsReportedAndNotStored)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    const QString image = makeIso(QStringLiteral("changing.iso"));
    ASSERT_FALSE(image.isEmpty());
    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    ASSERT_TRUE(list && add);
    // The mark from which chunkArrived() looks for the held chunk.
    const long long since = live->lastSeq();
    live->addFault("", "writeFile", FaultKind::Delay, 1, -1);
    auto choose = chooseInFileDialog({QStringLiteral("changing.iso")});
    QString shown;
    // Any message box is accepted here, so that an unexpected one is answered and reported too;
    // its title and text are checked afterwards.
    TestSupport::ModalAnswer error(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
        [&](QWidget* w) {
            // "qt_msgbox_label" is Qt's name for the label inside a message box. What it displays
            // is recorded beside text(), so that markup or escaping showing through would make the
            // two differ.
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                shown = Qsv::Test::shownText(label);
            Qsv::Test::saveScreenshot(w, QStringLiteral("isomanager-changed-upload"));
        },
        60000);
    ASSERT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000))
        << "wait: the master's answer unlocks Add";
    add->click();
    EXPECT_TRUE(choose->answered());
    auto written = [&] { return chunkArrived(since); };
    ASSERT_TRUE(TestSupport::waitFor(written, 30000)) << "wait: the first chunk held";
    // Done while the first chunk is held, so the upload is certainly unfinished. The file shrinks
    // to 1000000 bytes, less than the 2031616 bytes of data alone that the image was built with.
    ASSERT_TRUE(QFile::resize(image, 1000000));
    live->control()->releaseDropped();

    ASSERT_TRUE(TestSupport::waitFor([&] { return error.answered(); }, 60000)) << "wait: the error box";
    EXPECT_EQ(error.title(), QStringLiteral("ISO image not uploaded"));
    const QString expected = QStringLiteral(
        "The upload of changing.iso failed: The file changing.iso changed while it was uploaded; nothing was "
        "stored.");
    EXPECT_EQ(error.text(), expected);
    EXPECT_EQ(shown, expected);
    for (const QString& text : rows(list))
        EXPECT_FALSE(text.startsWith(QStringLiteral("local:/changing.iso"))) << text.toStdString();
    // The client's own list is checked as well as the rows, since the dialog could hide an entry
    // that the manager still has.
    EXPECT_FALSE(session->isoManager()->getIsos().contains(QStringLiteral("local:/changing.iso")));
    // The wildcard also finds a partial file stored under a longer name. It is polled because the
    // master may clean up only after the box has been shown.
    EXPECT_TRUE(TestSupport::waitFor([&] { return landed(QStringLiteral("changing.iso*")).isEmpty(); }, 15000))
        << "wait: nothing of it left on the master: " << landed(QStringLiteral("changing.iso*")).toStdString();
    EXPECT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000)) << "wait: Add back";
}

// The right is tested from both sides: the master refuses a direct call without it, and the open
// dialog follows when it is granted.
TEST_F(IsoManagerLive, WithoutTheRightAddAndDeleteStayLockedUntilItIsGranted)
{
    auto admin = RightsTest::adminClient(*live);
    const QString name = QStringLiteral("isoviewer");
    const QString password = QStringLiteral("Iso-viewer-test-password-1");
    // The user can read but not manage images. The id is kept, since the grant further down
    // addresses the user by it.
    const long long id = RightsTest::addUser(*admin, name, password, {QStringLiteral("quellin.entityentry.read")});
    ASSERT_GT(id, 0);
    QsmClient::Session* session = RightsTest::loadSession(*live, name, password);
    ASSERT_TRUE(session);
    ASSERT_FALSE(makeIso(QStringLiteral("denied.iso")).isEmpty());

    // The master refuses the upload itself, whatever the buttons show.
    std::optional<bool> started;
    QString why;
    // The manager is called directly, past the dialog, so the refusal cannot come from a locked
    // button. An optional holds the result, because "not answered yet" must differ from "refused".
    session->isoManager()->addIso(images.filePath(QStringLiteral("denied.iso")), QStringLiteral("local:/denied.iso"),
                                  [&](bool ok, QString&& text) {
                                      started = ok;
                                      why = text;
                                  });
    ASSERT_TRUE(TestSupport::waitFor([&] { return started.has_value(); }, 15000)) << "wait: the refusal";
    EXPECT_FALSE(*started);
    // The reason has to name the missing right, so that the user knows what to ask for.
    EXPECT_TRUE(why.contains(QStringLiteral("isomanager.manageIso"))) << why.toStdString();

    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    auto* remove = dialog.findChild<QPushButton*>(QStringLiteral("deleteButton"));
    ASSERT_TRUE(list && add && remove);
    EXPECT_FALSE(add->isEnabled());
    // Asserted because item(0) is null in an empty list.
    ASSERT_GT(list->count(), 0);
    // The selection is left in place: Delete needs both a selection and the right, so at the end
    // the grant alone must unlock it.
    list->item(0)->setSelected(true);
    EXPECT_FALSE(remove->isEnabled()) << "a selection does not unlock Delete";

    // The read right is passed again next to the new one, so the user holds both after the call.
    // The subject is "u." and the id, for example u.12.
    QList<long long> rights{RightsTest::rightId(*admin, QStringLiteral("quellin.entityentry.read")),
                            RightsTest::rightId(*admin, QStringLiteral("isomanager.manageIso"))};
    EXPECT_TRUE(admin->aclManager()->setACL(QStringLiteral("*"), QStringLiteral("u.%1").arg(id), rights, 1));
    // No new login and no new dialog: the change has to reach the session and the buttons while
    // the dialog is open.
    EXPECT_TRUE(TestSupport::waitFor([&] { return add->isEnabled() && remove->isEnabled(); }, 15000))
        << "wait: Add and Delete unlocked by the grant";
}

// A chosen file that is no readable ISO image (another kind, empty, too small for an ISO
// 9660 file system, or without its signature) is named in a "File not uploaded" box with
// why, before anything is sent; the next one uploads and Add comes back.
TEST_F(IsoManagerLive, AChosenFileThatIsNoImageIsSkippedWithAMessage)
{
    QsmClient::Session* session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    // Each entry gets past the checks before its own: empty.iso has the right suffix, small.iso
    // has content but 4096 bytes are under 34816, and zeros.iso with 65536 is large enough and
    // fails only for the missing signature.
    const struct
    {
        const char* name;
        QByteArray content;
        QString said;
    } refused[] = {
        {"notes.txt", "not an image", QStringLiteral("notes.txt is not an ISO image (.iso).")},
        {"empty.iso", QByteArray(), QStringLiteral("empty.iso is empty: it is not an ISO image.")},
        {"small.iso", QByteArray(4096, 'x'),
         QStringLiteral("small.iso is too small to be an ISO image (4096 bytes, at least 34816).")},
        {"zeros.iso", QByteArray(64 * 1024, '\0'),
         QStringLiteral("zeros.iso is not an ISO image: it has no ISO 9660 file system.")},
    };
    QStringList chosen;
    QStringList expected;
    QStringList logged;
    for (const auto& r : refused) {
        // The file object ends with each turn of the loop, which closes it and writes its content
        // out before the dialog looks at it.
        QFile file(images.filePath(QString::fromLatin1(r.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(r.content);
        chosen << QString::fromLatin1(r.name);
        // The box puts the closing sentence on a new line, the log on the same one, so the two
        // expectations are built separately.
        expected << r.said + QStringLiteral("\nNothing was sent.");
        logged << r.said + QStringLiteral(" Nothing was sent.");
    }
    MessageCapture messages;
    ASSERT_FALSE(makeIso(QStringLiteral("four.iso")).isEmpty());
    // The good image is chosen last, so it can upload only if all four refusals let the queue go
    // on.
    chosen << QStringLiteral("four.iso");
    Qsv::IsoManagerDialog dialog;
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"));
    auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
    auto choose = chooseInFileDialog(chosen);
    // Every such box, as the user reads it, answered.
    QStringList skipped;
    // Four boxes follow one another, so a repeating timer answers whichever is open instead of one
    // ModalAnswer for a single box.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        // The file dialog is modal as well; the cast and the title pass over it and over any other
        // box, which then stays open and is not counted.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->windowTitle() != QStringLiteral("File not uploaded") || !box->isVisible())
            return;
        // The text is taken before the click, which closes the box.
        skipped << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    // Started before Add is clicked, so that it already runs in the event loop of any box that
    // opens during the click.
    answering.start(20);
    ASSERT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000))
        << "wait: the master's answer unlocks Add";
    const long long since = live->lastSeq();
    add->click();
    EXPECT_TRUE(choose->answered());
    ASSERT_TRUE(TestSupport::waitFor([&] { return rows(list).contains(QStringLiteral("local:/four.iso")); }, 60000))
        << "wait: four.iso listed; rows: " << rows(list).join(", ").toStdString();
    // Compared as whole lists: a box that is missing, repeated, out of order or worded differently
    // fails.
    EXPECT_EQ(skipped, expected);
    // Each also a line of the Logs.
    for (const QString& line : qAsConst(logged))
        EXPECT_TRUE(messages.texts(QtWarningMsg).contains(line)) << line.toStdString();
    EXPECT_EQ(sha256(landed(QStringLiteral("four.iso"))), sha256(images.filePath(QStringLiteral("four.iso"))));
    EXPECT_TRUE(TestSupport::waitFor([&] { return add->isEnabled(); }, 15000)) << "wait: Add back after the queue";
    for (const QString& text : rows(list))
        for (const auto& r : refused)
            EXPECT_FALSE(text.contains(QString::fromLatin1(r.name))) << text.toStdString();
    // Nothing of the refused files was asked of the master.
    int requests = 0;
    // A matching call adds 1, any other 0. The single request expected is the one for four.iso.
    for (const auto& call : live->calls(since))
        requests += call.operation == "requestIsoUploadProxy";
    EXPECT_EQ(requests, 1);
}

// Without any ISO storage the user is told there is nothing to show, and the dialog is
// not to be shown: the main window drops it.
TEST_F(IsoManagerLive, NoStorageSaysSoAndLeavesNoDialog)
{
    // A failed load of the storages ends as an empty list.
    QsmClient::Session* session = RightsTest::loadAdmin(*live, [](QsmClient::Session*) {
        // The fault is armed from the function handed to loadAdmin(), because it has to be in
        // place before the session asks for the storages.
        live->addFault("isoManager", "getIsoStorages", StandinControl::FaultKind::Fail, 1);
    });
    ASSERT_TRUE(session);
    // The failure must not cost the session itself: it loads, and only its list of storages is
    // empty.
    ASSERT_TRUE(session->isoManager()->getIsoStorages().isEmpty());
    QString told;
    // Set up before the dialog is constructed, because the box opens inside the constructor and
    // would otherwise find nobody to answer it.
    TestSupport::ModalAnswer ok(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
        [&](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            // Title and text are joined with a bar, so one comparison covers both.
            told = box->windowTitle() + QLatin1Char('|') + box->text();
        });
    Qsv::IsoManagerDialog dialog;
    // Checked without a wait, since the constructor returns only after the box has been answered.
    EXPECT_EQ(told, QStringLiteral("Nothing to show|No catalog storage is currently set for ISOs files"));
    // The object exists all the same, so a caller has to ask isUsable() before it shows the
    // dialog.
    EXPECT_FALSE(dialog.isUsable());
    EXPECT_FALSE(dialog.findChild<QListWidget*>(QStringLiteral("isoListWidget"))) << "no form was built";
}

} // namespace
