// The capture-job dialog, its options form and its job model over "Small lab" against the
// live stand-in behind the real router, a second client acting on the master: captures
// started, stopped, reused, deleted, downloaded into the private transfer folder and
// opened or streamed into Wireshark: the real one where its window and capture file are
// what is checked, stand-in programs on PATH for the failure paths and the call counts;
// and the dumpcap probe.
#include "gui/shared/core/capturejobmodel/capturejobmodel.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"
#include "gui/shared/widgets/capturejobdialog/optionseditionwidget.h"
#include "libqsmclient/jobs/capture.h"
#include "libqsmclient/jobs/filetransferclient.h"
#include "libqsmclient/tests/sessiontestsupport.h"
#include "libqsmclient/tests/topologytestsupport.h"

#include "testsupport/icewire.h"
#include "testsupport/modalbox.h"
#include "testsupport/tshark.h"
#include "testsupport/waitfor.h"

#include "common/slice/entities/capture.h"
#include "common/slice/entities/capturejoboptions.h"
#include "common/slice/entities/entity.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <unistd.h>

using QsmClient::GenericEntity;
using Qsv::CaptureJobDialog;
using Qsv::CaptureJobModel;
using StandinControl::FaultKind;
using TestSupport::ModalAnswer;
using TestSupport::waitFor;

namespace {

QByteArray captureLiveSha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

QByteArray captureLiveRead(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hands each transfer client made under `parent` to `onClient` once it is whole.
class CaptureLiveChildWatch : public QObject
{
public:
    CaptureLiveChildWatch(QObject* parent, std::function<void(QsmClient::FileTransferClient*)> onClient)
        : _onClient(std::move(onClient))
    {
        parent->installEventFilter(this);
    }
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded) {
            // Still being built: look at it once its constructor is over, before any of
            // its queued signals.
            QPointer<QObject> child(static_cast<QChildEvent*>(event)->child());
            QMetaObject::invokeMethod(
                this,
                [this, child] {
                    if (auto* client = qobject_cast<QsmClient::FileTransferClient*>(child.data())) {
                        ++seen;
                        _onClient(client);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void(QsmClient::FileTransferClient*)> _onClient;
};

class CaptureJobLive : public CorvanelTest::ClientSuite<CaptureJobLive>
{
public:
    static CorvanelTest::LiveServerOptions serverOptions()
    {
        auto options = CorvanelTest::ClientServer::defaultOptions();
        options.masterSettings.insert(QStringLiteral("Standin/captureTickMs"), QStringLiteral("50"));
        options.masterSettings.insert(QStringLiteral("Standin/capturePacketsPerTick"), QStringLiteral("4"));
        return options;
    }

protected:
    void SetUp() override
    {
        ClientSuite::SetUp();
        if (HasFatalFailure())
            return;
        savedPath = qgetenv("PATH");
        savedTmp = qgetenv("TMPDIR");
        ASSERT_TRUE(tools.isValid());
        ASSERT_TRUE(wiresharkTmp.isValid());
        ASSERT_TRUE(other.start(*live));
        ASSERT_TRUE(SessionTest::startSession(*live, recorder));
        ASSERT_TRUE(QsmClient::Session::load());
        bool called = false;
        QsmClient::Session::instance()->topologyManager()->loadTopologyByUUID(other.uuid(QStringLiteral("Small lab")),
                                                                              [&](QsmClient::Topology* t) {
                                                                                  called = true;
                                                                                  topology = t;
                                                                              });
        ASSERT_TRUE(waitFor([&] { return called; }, 30000)) << "wait: Small lab opened";
        ASSERT_TRUE(topology);
        QSignalSpy loaded(topology.data(), &QsmClient::Topology::contentLoaded);
        topology->loadContent();
        ASSERT_TRUE(waitFor([&] { return loaded.count() == 1; }, 60000)) << "wait: Small lab's content";
        ASSERT_TRUE(bringUp(QStringLiteral("lab-pc1")));
        installTools(true, true);
        // The user's Downloads folder, as the desktop names it; every save dialog is
        // answered there with what it proposes, as a user pressing Save does.
        ASSERT_TRUE(downloads.isValid());
        QFile dirs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs"));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write(QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(downloads.path()).toUtf8());
        dirs.close();
        QObject::connect(&saveAnswerer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* chooser = qobject_cast<QFileDialog*>(widget);
                if (!chooser || !chooser->isVisible())
                    continue;
                Asked asked;
                asked.folder = chooser->directory().absolutePath();
                asked.saving = chooser->acceptMode() == QFileDialog::AcceptSave;
                asked.proposed = asked.saving ? QFileInfo(chooser->selectedFiles().value(0)).fileName() : QString();
                asked.title = chooser->windowTitle();
                asks.append(asked);
                static_cast<QDialog*>(chooser)->accept();
            }
        });
        saveAnswerer.start(10);
    }
    void TearDown() override
    {
        delete dialog.data();
        for (const qint64 pid : realProcesses().keys())
            ::kill(pid_t(pid), SIGKILL);
        qputenv("PATH", savedPath);
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
        live->resetFaults();
        SessionTest::endSession(recorder);
        other.unloadAll();
        ClientSuite::TearDown();
    }

    // Makes the entity of that name the one under test, defined and started, with
    // interfaces to capture on; false when it does not get there.
    bool bringUp(const QString& name)
    {
        entity = nullptr;
        for (GenericEntity* e : topology->getEntities(true)) {
            if (e->getShortName() == name)
                entity = e;
        }
        if (!entity)
            return false;
        if (!entity->isDefined()) {
            entity->define(QStringLiteral("node1"));
            if (!reaches(Qsm::Status::Stopped))
                return false;
        }
        if (!entity->isStarted()) {
            entity->start();
            if (!reaches(Qsm::Status::Started))
                return false;
        }
        return waitFor([&] { return !entity->getAvailableInterfacesForCapture().isEmpty(); });
    }
    bool reaches(Qsm::Status status)
    {
        return waitFor([&] { return entity && entity->getStatus() == status && !entity->getAllowedStatus().isEmpty(); },
                       15000);
    }

    // PATH holds only the stand-in programs: a Wireshark that records its arguments (and
    // copies a live stream to a file), and a dumpcap that answers -v.
    void installTools(bool wireshark, bool dumpcap, const QByteArray& dumpcapBody = "exit 0\n")
    {
        QFile::remove(tools.filePath(QStringLiteral("wireshark")));
        QFile::remove(tools.filePath(QStringLiteral("dumpcap")));
        if (wireshark) {
            writeTool(QStringLiteral("wireshark"),
                      "d=\"${0%/*}\"\n"
                      "printf '%s\\n' \"$@\" > \"$d/args.$$.tmp\"\n"
                      "/bin/mv \"$d/args.$$.tmp\" \"$d/args.$$\"\n"
                      "if [ \"$1\" = \"-k\" ]; then exec /bin/cat > \"$d/live.$$\"; fi\n");
        }
        if (dumpcap)
            writeTool(QStringLiteral("dumpcap"), dumpcapBody);
        qputenv("PATH", QFile::encodeName(tools.path()));
    }
    void writeTool(const QString& name, const QByteArray& body, const QByteArray& interpreter = "#!/bin/sh\n")
    {
        QFile file(tools.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(interpreter + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The argument lists the stand-in Wireshark was started with, by process id.
    QMap<qint64, QStringList> wiresharkRuns() const
    {
        QMap<qint64, QStringList> runs;
        for (const QString& name : QDir(tools.path()).entryList({QStringLiteral("args.*")}, QDir::Files)) {
            const qint64 pid = name.mid(5).toLongLong();
            if (pid > 0)
                runs.insert(pid,
                            QString::fromLocal8Bit(captureLiveRead(tools.filePath(name)))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        }
        return runs;
    }

    // The installed Wireshark and dumpcap (the PATH the test was given), their temporary
    // files in a folder of the test's own, which also tells their processes apart.
    void useRealWireshark()
    {
        qputenv("PATH", savedPath);
        qputenv("TMPDIR", QFile::encodeName(wiresharkTmp.path()));
    }
    // The processes started under useRealWireshark that still run, by id, with their
    // command lines.
    QMap<qint64, QStringList> realProcesses() const
    {
        QMap<qint64, QStringList> found;
        const QByteArray mark = "TMPDIR=" + QFile::encodeName(wiresharkTmp.path());
        for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const qint64 pid = name.toLongLong();
            if (pid <= 0)
                continue;
            if (!captureLiveRead(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(mark))
                continue;
            const QByteArray stat = captureLiveRead(QStringLiteral("/proc/%1/stat").arg(pid));
            if (stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z")
                continue;
            QStringList args;
            for (const QByteArray& arg : captureLiveRead(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0'))
                args << QFile::decodeName(arg);
            if (!args.isEmpty() && args.last().isEmpty())
                args.removeLast();
            found.insert(pid, args);
        }
        return found;
    }
    // The id of the real Wireshark run with exactly these arguments; 0 when none.
    qint64 realWireshark(const QStringList& arguments) const
    {
        const QMap<qint64, QStringList> running = realProcesses();
        for (auto it = running.cbegin(); it != running.cend(); ++it) {
            if (!it->isEmpty() && QFileInfo(it->first()).fileName() == QStringLiteral("wireshark")
                && it->mid(1) == arguments)
                return it.key();
        }
        return 0;
    }
    // Wireshark's newest live capture file in its temporary folder; empty when none.
    QString newestWiresharkFile() const
    {
        const QFileInfoList files = QDir(wiresharkTmp.path())
                                        .entryInfoList({QStringLiteral("wireshark_*.pcapng")}, QDir::Files, QDir::Time);
        return files.isEmpty() ? QString() : files.first().absoluteFilePath();
    }

    // The dialog on screen, once its dumpcap probe has answered unless `probed` is false.
    CaptureJobDialog* openDialog(bool probed = true)
    {
        dialog = new CaptureJobDialog(entity);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
        if (probed) {
            EXPECT_TRUE(waitFor([&] { return dialog->liveViewProbed(); }, 15000)) << "wait: the dumpcap probe";
        }
        model = dialog->findChild<CaptureJobModel*>();
        EXPECT_TRUE(model);
        if (model)
            Qsv::Test::attachModelTester(model);
        return dialog;
    }
    QTableView* table() const { return dialog->findChild<QTableView*>(QStringLiteral("tableView")); }
    QAction* action(const char* name) const { return dialog->findChild<QAction*>(QString::fromLatin1(name)); }
    Qsv::OptionsEditionWidget* form() const { return dialog->findChild<Qsv::OptionsEditionWidget*>(); }
    template<class T>
    T* formChild(const char* name) const
    {
        return form()->findChild<T*>(QString::fromLatin1(name));
    }
    // The table's row (through the sort proxy) of a capture; invalid when none.
    QModelIndex rowOf(int captureId, int column = 0) const
    {
        QAbstractItemModel* shown = table()->model();
        for (int row = 0; row < shown->rowCount(); ++row) {
            const QModelIndex index = shown->index(row, column);
            if (index.data(CaptureJobModel::CaptureIdRole).toInt() == captureId)
                return index;
        }
        return QModelIndex();
    }
    void select(const QList<int>& captureIds)
    {
        QItemSelectionModel* selection = table()->selectionModel();
        selection->clearSelection();
        for (const int id : captureIds)
            selection->select(rowOf(id), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!captureIds.isEmpty())
            selection->setCurrentIndex(rowOf(captureIds.first()), QItemSelectionModel::NoUpdate);
    }
    // Starts a capture through the client model; its id once its row shows, -1 otherwise.
    int startCapture(int packetLimit, const QString& filter = QString())
    {
        QSignalSpy used(entity.data(), &GenericEntity::captureJobUseInterface);
        entity->createCaptureJob(Qsm::CaptureJobOptions{packetLimit, 0, filter, {-1}});
        if (!waitFor([&] { return !used.isEmpty(); }, 15000))
            return -1;
        const int id = used.first().first().toInt();
        if (dialog && !waitFor([&] { return rowOf(id).isValid(); }))
            return -1;
        return id;
    }
    // A finished capture of `packets` packets with no local copy yet; -1 when none.
    int finishedWithoutLocalCopy(int packets)
    {
        const int id = startCapture(packets);
        if (id < 0 || !finished(id))
            return -1;
        QFile::remove(localFile(id));
        return id;
    }
    // From now on the master describes the capture with `path` (its file stays where it
    // is); true once the client has read that.
    bool nameOnMaster(int captureId, const QString& path)
    {
        Qsm::PcapInfo renamed = entity->getCapture(captureId)->infos();
        renamed.path = path;
        Ice::OutputStream out(live->control()->ice_getCommunicator());
        out.startEncapsulation();
        out.write(renamed);
        out.endEncapsulation();
        StandinControl::Fault reply;
        reply.objectName = captureObject(captureId);
        reply.operation = "getPcapInfo";
        reply.kind = FaultKind::Reply;
        reply.count = -1;
        reply.result.assign(out.b.begin(), out.b.end());
        live->control()->addFault(reply);
        bool refreshed = false;
        entity->getCapture(captureId)->refresh([&] { refreshed = true; });
        return waitFor([&] { return refreshed; }) && entity->getCapture(captureId)->getPath() == path;
    }
    bool finished(int captureId)
    {
        return waitFor(
            [&] {
                const QModelIndex row = rowOf(captureId);
                return row.isValid() && !row.data(CaptureJobModel::RunningRole).toBool()
                    && rowOf(captureId, 2).data().toString() != QStringLiteral("-");
            },
            30000);
    }
    int calls(long long since, const std::string& object, const std::string& operation) const
    {
        int count = 0;
        for (const auto& call : live->calls(since))
            if ((object.empty() || call.objectName == object) && call.operation == operation)
                ++count;
        return count;
    }
    std::string captureObject(int captureId) const
    {
        return "capture-" + std::to_string(entity->getId()) + "-" + std::to_string(captureId);
    }
    // The stand-in's own file of a capture.
    QString standinFile(int captureId) const
    {
        return QFileInfo(live->server().databasePath()).absolutePath() + QStringLiteral("/standin/captures/")
            + QFileInfo(entity->getCapture(captureId)->getPath()).fileName();
    }
    // Where a Download saves it: the proposed name in the Downloads folder.
    QString localFile(int captureId) const
    {
        return QDir(downloads.path()).filePath(QFileInfo(entity->getCapture(captureId)->getPath()).fileName());
    }
    // The capture's transfer clients still alive (downloads and streams).
    int transfersOf(int captureId) const
    {
        QsmClient::Capture* capture = entity->getCapture(captureId);
        return capture ? capture->findChildren<QsmClient::FileTransferClient*>().size() : -1;
    }

    QByteArray savedPath;
    QByteArray savedTmp;
    QTemporaryDir tools;
    QTemporaryDir wiresharkTmp;
    QTemporaryDir downloads;
    // The save dialogs the test answered, in order.
    struct Asked
    {
        QString title, folder, proposed;
        bool saving = false;
    };
    QList<Asked> asks;
    QTimer saveAnswerer;
    SessionTest::Recorder recorder;
    TopologyTestSupport::OtherClient other;
    QPointer<QsmClient::Topology> topology;
    QPointer<GenericEntity> entity;
    QPointer<CaptureJobDialog> dialog;
    QPointer<CaptureJobModel> model;
};

TEST_F(CaptureJobLive, TheFormListsTheEntitysInterfacesAndSendsItsOptionsAsTyped)
{
    // Several plugs: one can be captured while another is.
    ASSERT_TRUE(bringUp(QStringLiteral("lab-switch"))) << "lab-switch does not start";
    openDialog();
    auto* box = formChild<QComboBox>("cbInterface");
    auto* filter = formChild<QPlainTextEdit>("teFilter");
    auto* seconds = formChild<QSpinBox>("sbSeconds");
    auto* packets = formChild<QSpinBox>("sbPackets");
    auto* launch = formChild<QPushButton>("pbLaunchCaptureJob");
    auto* reset = formChild<QPushButton>("pbResetCaptureJob");
    ASSERT_TRUE(box && filter && seconds && packets && launch && reset);

    const QList<int> plugIds = entity->getPlugs().keys();
    ASSERT_GE(plugIds.size(), 2);
    const int low = plugIds.at(0);
    const int high = plugIds.at(1);
    auto offer = [&](const QList<int>& interfaces) {
        ASSERT_TRUE(
            QMetaObject::invokeMethod(form(), "_availableInterfacesForCaptureChanged", Q_ARG(QList<int>, interfaces)));
    };
    // In ascending order of id, "All" first; ids without a plug left out; one entry per id.
    offer({high, -1, low, 987654, low});
    QStringList texts;
    QList<int> ids;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
        ids << box->itemData(i, Qt::UserRole).toInt();
    }
    EXPECT_EQ(
        texts,
        (QStringList{QStringLiteral("All"), entity->getPlugs().value(low).name, entity->getPlugs().value(high).name}));
    EXPECT_EQ(ids, (QList<int>{-1, low, high}));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_TRUE(launch->isEnabled());

    // Nothing capturable: the filter, limits and Start go off, Reset and the box stay.
    for (const QList<int>& none : {QList<int>{}, QList<int>{987654}}) {
        offer(none);
        EXPECT_EQ(box->count(), 0);
        EXPECT_FALSE(filter->isEnabled());
        EXPECT_FALSE(seconds->isEnabled());
        EXPECT_FALSE(packets->isEnabled());
        EXPECT_FALSE(launch->isEnabled());
        EXPECT_TRUE(reset->isEnabled());
        EXPECT_TRUE(box->isEnabled());
    }
    offer({high, -1, low});
    box->setCurrentIndex(2);

    // Start sends the options in their order, the filter with its blanks.
    filter->setPlainText(QStringLiteral("  src host 10.0.0.2 "));
    seconds->setValue(7);
    packets->setValue(0);
    const long long since = live->lastSeq();
    QSignalSpy used(entity.data(), &GenericEntity::captureJobUseInterface);
    launch->click();
    ASSERT_TRUE(waitFor([&] { return !used.isEmpty(); })) << "wait: the capture's use push";
    std::vector<StandinControl::Call> sent;
    for (const auto& call : live->calls(since))
        if (call.operation == "startCapture")
            sent.push_back(call);
    ASSERT_EQ(sent.size(), 1u);
    const auto options = CorvanelTest::decodeEncaps<Qsm::CaptureJobOptions>(live->control()->ice_getCommunicator(),
                                                                            sent[0].params);
    EXPECT_EQ(options.packetLimit, 0);
    EXPECT_EQ(options.timeLimit, 7);
    EXPECT_EQ(options.filters, QStringLiteral("  src host 10.0.0.2 "));
    EXPECT_EQ(options.interfaces, (QList<int>{high}));
    const int started = used.first().first().toInt();
    ASSERT_TRUE(waitFor([&] { return rowOf(started).isValid(); })) << "wait: the new row";
    EXPECT_EQ(rowOf(started, 0).data().toString(), entity->getPlugs().value(high).name);
    EXPECT_EQ(rowOf(started, 5).data().toString(), QStringLiteral("  src host 10.0.0.2 "));
    EXPECT_EQ(filter->toPlainText(), QStringLiteral("  src host 10.0.0.2 ")) << "the form keeps its values";

    // Reset: the first item, no filter, no limits.
    reset->click();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_TRUE(filter->toPlainText().isEmpty());
    EXPECT_EQ(seconds->value(), 0);
    EXPECT_EQ(packets->value(), 0);

    // Each refusal gives one box with the master's words, as plain text.
    live->addFault("entity-" + std::to_string(entity->getId()), "startCapture", FaultKind::Fail, 2, 0,
                   "::Qsm::QsmError", "no <b>room</b> left");
    for (int attempt = 0; attempt < 2; ++attempt) {
        Qt::TextFormat format = Qt::AutoText;
        ModalAnswer refused(
            QStringLiteral("OK"),
            [](QWidget* w) { return w->windowTitle() == QStringLiteral("Network capture error"); },
            [&](QWidget* w) {
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    format = box->textFormat();
            });
        launch->click();
        ASSERT_TRUE(waitFor([&] { return refused.answered(); })) << "wait: refusal box " << attempt;
        EXPECT_TRUE(refused.text().contains(QStringLiteral("no <b>room</b> left"))) << refused.text().toStdString();
        EXPECT_EQ(format, Qt::PlainText);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "one box per refusal";
}

// A defined, stopped machine with its plugs: the greyed form says it is stopped and to
// start it (not to plug it), and comes on once it runs.
TEST_F(CaptureJobLive, AStoppedMachinesFormSaysToStartIt)
{
    ASSERT_TRUE(entity);
    ASSERT_FALSE(entity->getPlugs().isEmpty()) << "lab-pc1 has no plugs";
    entity->stop();
    ASSERT_TRUE(reaches(Qsm::Status::Stopped)) << "lab-pc1 does not stop";
    openDialog();
    auto* launch = formChild<QPushButton>("pbLaunchCaptureJob");
    auto* filter = formChild<QPlainTextEdit>("teFilter");
    ASSERT_TRUE(launch && filter);
    const QString why = QStringLiteral("lab-pc1 is stopped: start it to capture on its interfaces.");
    EXPECT_TRUE(waitFor([&] { return !launch->isEnabled() && launch->toolTip() == why; }))
        << launch->toolTip().toStdString();
    EXPECT_EQ(filter->toolTip(), why);
    entity->start();
    ASSERT_TRUE(reaches(Qsm::Status::Started)) << "lab-pc1 does not start again";
    EXPECT_TRUE(waitFor([&] { return launch->isEnabled(); })) << launch->toolTip().toStdString();
    EXPECT_NE(launch->toolTip(), why);
}

TEST_F(CaptureJobLive, JobsAreListedStoppedReusedAndDeletedByTheRules)
{
    // Several plugs: one can be captured while another is.
    ASSERT_TRUE(bringUp(QStringLiteral("lab-switch"))) << "lab-switch does not start";
    openDialog();
    QAction* stop = action("actionStop");
    QAction* download = action("actionDownload");
    QAction* view = action("actionView");
    QAction* reuse = action("actionReuse_settings");
    QAction* remove = action("actionDelete");
    ASSERT_TRUE(stop && download && view && reuse && remove);
    ASSERT_TRUE(dialog->liveViewAvailable());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("lab-switch: capture job management"));
    auto* packets = formChild<QSpinBox>("sbPackets");
    auto* filter = formChild<QPlainTextEdit>("teFilter");
    auto* box = formChild<QComboBox>("cbInterface");

    struct Case
    {
        const char* name;
        QList<int> rows;
        bool stop, download, view, reuse, remove;
    };
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        select(c.rows);
        EXPECT_EQ(stop->isEnabled(), c.stop);
        EXPECT_EQ(download->isEnabled(), c.download);
        EXPECT_EQ(view->isEnabled(), c.view);
        EXPECT_EQ(reuse->isEnabled(), c.reuse);
        EXPECT_EQ(remove->isEnabled(), c.remove);
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("pbDeleteFile"))->isEnabled(), c.remove);
    };

    // A capture on every interface with a 50-packet limit; while it runs nothing else
    // can be captured, so Reuse is off.
    const int limited = startCapture(50, QStringLiteral("udp"));
    ASSERT_GE(limited, 0);
    EXPECT_EQ(rowOf(limited, 0).data().toString(), QStringLiteral("All"));
    EXPECT_EQ(rowOf(limited, 3).data().toString(), QStringLiteral("No limit"));
    EXPECT_EQ(rowOf(limited, 4).data().toString(), QStringLiteral("50 packets"));
    EXPECT_EQ(rowOf(limited, 5).data().toString(), QStringLiteral("udp"));
    EXPECT_EQ(rowOf(limited, 0).data(Qt::DecorationRole).type(), QVariant::Icon);
    EXPECT_TRUE(rowOf(limited, 3).data(CaptureJobModel::RunningRole).toBool());
    ASSERT_TRUE(waitFor([&] { return entity->getAvailableInterfacesForCapture().isEmpty(); }))
        << "wait: every interface taken";
    check({"nothing", {}, false, false, false, false, false});
    check({"running, no interface", {limited}, true, true, true, false, false});
    ASSERT_TRUE(finished(limited)) << "wait: the 50-packet capture ends by itself";
    EXPECT_EQ(rowOf(limited, 6).data().toInt(), 50);
    EXPECT_FALSE(rowOf(limited, 0).data(Qt::DecorationRole).isValid());
    ASSERT_TRUE(waitFor([&] { return !entity->getAvailableInterfacesForCapture().isEmpty(); }))
        << "wait: the interfaces free again";

    // Another capture on every interface, stopped from the dialog; meanwhile the finished
    // job alone and with it.
    const int everything = startCapture(0);
    ASSERT_GE(everything, 0);
    ASSERT_TRUE(waitFor([&] { return entity->getAvailableInterfacesForCapture().isEmpty(); }))
        << "wait: every interface taken again";
    check({"finished, no interface", {limited}, false, true, false, false, true});
    check({"both, no interface", {limited, everything}, true, true, true, false, false});
    select({everything});
    long long since = live->lastSeq();
    ASSERT_TRUE(Qsv::Test::triggerAsUser(stop));
    ASSERT_TRUE(finished(everything)) << "wait: the stopped capture's row";
    EXPECT_EQ(calls(since, captureObject(everything), "stop"), 1);
    ASSERT_TRUE(waitFor([&] { return box->count() > 0; })) << "wait: the form offers interfaces again";

    // A capture on one plug started from the form.
    box->setCurrentIndex(0);
    const QString plugName = box->itemText(0);
    filter->setPlainText(QStringLiteral("udp port 9999"));
    packets->setValue(0);
    QSignalSpy used(entity.data(), &GenericEntity::captureJobUseInterface);
    formChild<QPushButton>("pbLaunchCaptureJob")->click();
    ASSERT_TRUE(waitFor([&] { return !used.isEmpty(); })) << "wait: the capture's use push";
    const int running = used.first().first().toInt();
    ASSERT_TRUE(waitFor([&] { return rowOf(running).isValid(); })) << "wait: its row";
    EXPECT_EQ(rowOf(running, 0).data().toString(), plugName);
    EXPECT_EQ(rowOf(running, 2).data().toString(), QStringLiteral("-"));
    ASSERT_TRUE(waitFor([&] { return !entity->getAvailableInterfacesForCapture().isEmpty(); }))
        << "wait: other plugs still free";
    check({"finished", {limited}, false, true, false, true, true});
    check({"running", {running}, true, true, true, true, false});
    check({"both", {limited, running}, true, true, true, false, false});

    // Reuse copies the filter and the limits, never the interface.
    formChild<QPushButton>("pbResetCaptureJob")->click();
    box->setCurrentIndex(box->count() - 1);
    const int chosen = box->currentIndex();
    select({limited});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(reuse));
    EXPECT_EQ(filter->toPlainText(), QStringLiteral("udp"));
    EXPECT_EQ(packets->value(), 50);
    EXPECT_EQ(formChild<QSpinBox>("sbSeconds")->value(), 0);
    EXPECT_EQ(box->currentIndex(), chosen);

    // The running row follows the master's pushes.
    EXPECT_TRUE(waitFor([&] { return rowOf(running, 6).data().toInt() > 0; })) << "wait: packets counted";
    select({running});
    EXPECT_EQ(dialog->size(), QSize(1093, 509));
    Qsv::Test::saveScreenshot(dialog, QStringLiteral("capture-job-dialog"));

    // The job model: an unknown id changes nothing; a listed id is refreshed, not doubled.
    int limitedRow = -1;
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data(CaptureJobModel::CaptureIdRole).toInt() == limited)
            limitedRow = row;
    ASSERT_GE(limitedRow, 0);
    QSignalSpy changed(model.data(), &QAbstractItemModel::dataChanged);
    const int rows = model->rowCount();
    ASSERT_TRUE(QMetaObject::invokeMethod(model, "_updateCapture", Q_ARG(int, 987654)));
    ASSERT_TRUE(QMetaObject::invokeMethod(model, "_addCapture", Q_ARG(int, 987654)));
    ASSERT_TRUE(QMetaObject::invokeMethod(model, "_removeCapture", Q_ARG(int, 987654)));
    EXPECT_EQ(model->rowCount(), rows);
    ASSERT_TRUE(QMetaObject::invokeMethod(model, "_addCapture", Q_ARG(int, limited)));
    EXPECT_EQ(model->rowCount(), rows);
    int invalid = 0, refreshed = 0;
    for (const QList<QVariant>& args : changed) {
        const QModelIndex from = args.at(0).value<QModelIndex>();
        invalid += from.isValid() ? 0 : 1;
        refreshed += from.row() == limitedRow && args.at(1).value<QModelIndex>().column() == 7 ? 1 : 0;
    }
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(refreshed, 1);

    // Delete asks first; one job, then two; a selection with a running job sends remove
    // to the finished one only.
    select({everything});
    since = live->lastSeq();
    {
        ModalAnswer no(QStringLiteral("No"));
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        EXPECT_EQ(no.title(), QStringLiteral("Confirmation required"));
        // Named by the interface and creation date the table shows, and the machine.
        EXPECT_EQ(no.text(),
                  QStringLiteral("Delete the capture '%1 from %2' of %3?\n\nWARNING:This "
                                 "operation can not be undone.\nWould you like to continue anyway ?")
                      .arg(rowOf(everything, 0).data().toString(), rowOf(everything, 1).data().toString(),
                           entity->getShortName()));
    }
    EXPECT_EQ(calls(since, "", "remove"), 0);
    select({limited, everything, running});
    EXPECT_FALSE(remove->isEnabled());
    {
        // Through the slot: the action is off, the rule holds all the same.
        QStringList named; // the finished two, in the table's order
        for (int row = 0; row < table()->model()->rowCount(); ++row) {
            const QModelIndex index = table()->model()->index(row, 0);
            const int id = index.data(CaptureJobModel::CaptureIdRole).toInt();
            if (id == limited || id == everything)
                named << QStringLiteral("'%1 from %2'")
                             .arg(index.data().toString(), index.sibling(row, 1).data().toString());
        }
        ModalAnswer yes(QStringLiteral("Yes"));
        ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "on_actionDelete_triggered"));
        EXPECT_EQ(yes.text(),
                  QStringLiteral("Delete the 2 captures %1 of %2?\nRunning capture jobs will "
                                 "not be deleted.\n\nWARNING:This operation can not be undone.\nWould you like to "
                                 "continue anyway ?")
                      .arg(named.join(QStringLiteral(", ")), entity->getShortName()));
    }
    ASSERT_TRUE(waitFor([&] { return !rowOf(limited).isValid() && !rowOf(everything).isValid(); }))
        << "wait: both finished rows gone";
    EXPECT_EQ(calls(since, captureObject(limited), "remove"), 1);
    EXPECT_EQ(calls(since, captureObject(everything), "remove"), 1);
    EXPECT_EQ(calls(since, captureObject(running), "remove"), 0);
    EXPECT_TRUE(rowOf(running).isValid());

    // The second client removes the files of a capture: its row goes.
    const auto remote = sync(other.topology(topology->topologyId())->getEntityAsync(entity->getId()));
    ASSERT_TRUE(remote);
    sync(sync(remote->getCaptureByIdAsync(running))->removeAsync());
    ASSERT_TRUE(waitFor([&] { return !rowOf(running).isValid(); })) << "wait: the removed capture's row";
    EXPECT_FALSE(stop->isEnabled());
}

TEST_F(CaptureJobLive, DownloadsAskWhereLandThereSayItAndOpenInWireshark)
{
    openDialog();
    QAction* download = action("actionDownload");
    const int id = finishedWithoutLocalCopy(12);
    ASSERT_GE(id, 0) << "wait: a 12-packet capture";
    const QString local = localFile(id);

    // Asked where, from the user's Downloads folder with the capture's name; saved
    // there, said in the dialog, then given to Wireshark with -r.
    select({id});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
    ASSERT_EQ(asks.size(), 1) << "one save dialog";
    EXPECT_EQ(asks.first().title, QStringLiteral("Save the capture as"));
    EXPECT_TRUE(asks.first().saving);
    EXPECT_EQ(asks.first().folder, QDir(downloads.path()).absolutePath());
    EXPECT_EQ(asks.first().proposed, QFileInfo(local).fileName());
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 1; })) << "wait: Wireshark started";
    EXPECT_EQ(wiresharkRuns().first(), (QStringList{QStringLiteral("-r"), local}));
    EXPECT_EQ(captureLiveSha(local), captureLiveSha(standinFile(id)));
    auto* said = dialog->findChild<QLabel*>(QStringLiteral("downloadLabel"));
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->isVisible());
    EXPECT_EQ(Qsv::Test::shownText(said), QStringLiteral("The capture was saved as %1").arg(local));
    EXPECT_FALSE(QFileInfo::exists(QsmClient::temporaryDir() + QFileInfo(local).fileName()))
        << "nothing left in the private folder";
    EXPECT_TRUE(waitFor([&] { return transfersOf(id) == 0; })) << "wait: the transfer client released";
    Qsv::Test::saveScreenshot(dialog, QStringLiteral("capture-job-download-said"));
    const QByteArray downloaded = captureLiveRead(local);

    // Again: the overwrite question names the file; No keeps it and starts nothing.
    {
        ModalAnswer no(QStringLiteral("No"),
                       [](QWidget* w) { return w->windowTitle() == QStringLiteral("File already exists"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return no.answered(); })) << "wait: the overwrite question";
        EXPECT_EQ(no.text(), QStringLiteral("The file %1 already exists. Do you want to replace it?").arg(local));
    }
    EXPECT_TRUE(waitFor([&] { return transfersOf(id) == 0; })) << "wait: the refused client released";
    EXPECT_EQ(captureLiveRead(local), downloaded);
    EXPECT_EQ(wiresharkRuns().size(), 1);

    // Cancelled in the save dialog: nothing asked of the master.
    {
        saveAnswerer.stop();
        Qsv::Test::ModalDriver<QFileDialog> cancel;
        cancel.arm([](QFileDialog* chooser) { chooser->reject(); });
        const long long before = live->lastSeq();
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        EXPECT_TRUE(cancel.seen);
        EXPECT_EQ(calls(before, captureObject(id), "download"), 0);
        saveAnswerer.start(10);
    }

    // A download in progress: asking again shows "Please wait..." and sends nothing.
    live->addFault("", "readChunk", FaultKind::Delay, -1, 1500);
    {
        ModalAnswer yes(QStringLiteral("Yes"),
                        [](QWidget* w) { return w->windowTitle() == QStringLiteral("File already exists"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return yes.answered(); })) << "wait: the overwrite question";
    }
    ASSERT_TRUE(waitFor([&] { return transfersOf(id) == 1; })) << "wait: the download running";
    long long since = live->lastSeq();
    {
        ModalAnswer wait(QStringLiteral("OK"));
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        EXPECT_EQ(wait.title(), QStringLiteral("Please wait..."));
        EXPECT_EQ(wait.text(),
                  QStringLiteral("The file '%1' is already being downloaded.\nPlease wait...")
                      .arg(QFileInfo(local).fileName()));
    }
    live->resetFaults();
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 2; })) << "wait: the download's end";
    EXPECT_EQ(calls(since, captureObject(id), "download"), 0);
    EXPECT_EQ(captureLiveSha(local), captureLiveSha(standinFile(id)));

    // A failing transfer: the reason in an "Error" box, and the file can be asked again at once.
    live->addFault("", "readChunk", FaultKind::Fail, -1);
    {
        ModalAnswer yes(QStringLiteral("Yes"),
                        [](QWidget* w) { return w->windowTitle() == QStringLiteral("File already exists"); });
        ModalAnswer error(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Error"); }, {}, 30000);
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return yes.answered(); })) << "wait: the overwrite question";
        ASSERT_TRUE(waitFor([&] { return error.answered(); }, 30000)) << "wait: the failure box";
        EXPECT_FALSE(error.text().isEmpty());
    }
    live->resetFaults();
    EXPECT_EQ(captureLiveRead(local), downloaded) << "a failed download leaves the old file";
    {
        ModalAnswer yes(QStringLiteral("Yes"),
                        [](QWidget* w) { return w->windowTitle() == QStringLiteral("File already exists"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return yes.answered(); })) << "wait: asked again, not 'Please wait'";
    }
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 3; })) << "wait: Wireshark after the new download";
    EXPECT_EQ(captureLiveSha(local), captureLiveSha(standinFile(id)));

    // tshark reads back as many packets as the master counted.
    qputenv("PATH", savedPath);
    if (!TestSupport::tshark().isEmpty()) {
        QString output;
        EXPECT_EQ(TestSupport::tsharkCount(captureLiveRead(local), &output), 12) << output.toStdString();
    }
    installTools(false, true);

    // An empty file: the box, and a new Download is accepted at once.
    QFile::remove(local);
    Ice::OutputStream zero(live->control()->ice_getCommunicator());
    zero.startEncapsulation();
    zero.write(static_cast<Ice::Long>(0));
    zero.endEncapsulation();
    StandinControl::Fault empty;
    empty.operation = "getSize";
    empty.kind = FaultKind::Reply;
    empty.count = 1;
    empty.result.assign(zero.b.begin(), zero.b.end());
    live->control()->addFault(empty);
    {
        QString outcome;
        ModalAnswer box(
            QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("File is empty"); },
            [&](QWidget* w) { outcome = static_cast<QMessageBox*>(w)->informativeText(); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return box.answered(); })) << "wait: the empty-file box";
        EXPECT_EQ(box.text(), QStringLiteral("The file is currently empty"));
        EXPECT_EQ(outcome, QStringLiteral("Nothing was downloaded to %1.").arg(local));
    }
    EXPECT_TRUE(waitFor([&] { return transfersOf(id) == 0; })) << "wait: the abandoned client released";
    QFile::remove(local);

    // Without Wireshark on PATH the download still lands, and the user is told so.
    {
        ModalAnswer missing(QStringLiteral("OK"),
                            [](QWidget* w) { return w->windowTitle() == QStringLiteral("Wireshark not found"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return missing.answered(); })) << "wait: the missing-Wireshark box";
        EXPECT_TRUE(missing.text().contains(local)) << missing.text().toStdString();
    }
    EXPECT_EQ(captureLiveSha(local), captureLiveSha(standinFile(id)));

    // Closed while a download runs: the download ends without the dialog and its client goes.
    live->addFault("", "readChunk", FaultKind::Delay, -1, 1500);
    {
        ModalAnswer yes(QStringLiteral("Yes"),
                        [](QWidget* w) { return w->windowTitle() == QStringLiteral("File already exists"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(download));
        ASSERT_TRUE(waitFor([&] { return yes.answered(); })) << "wait: the overwrite question";
    }
    ASSERT_TRUE(waitFor([&] { return transfersOf(id) == 1; })) << "wait: the download running";
    delete dialog.data();
    live->resetFaults();
    EXPECT_TRUE(waitFor([&] { return transfersOf(id) == 0; })) << "wait: the client released after its end";
    EXPECT_EQ(captureLiveSha(local), captureLiveSha(standinFile(id)));
}

TEST_F(CaptureJobLive, TwoJobsWhoseFilesShareANameBothDownload)
{
    openDialog();
    const int first = startCapture(5);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(finished(first)) << "wait: the first capture ends";
    const int second = startCapture(7);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(finished(second)) << "wait: the second capture ends";
    // The master names the second job's file as the first's (each still serves its own).
    const QByteArray firstBytes = captureLiveSha(standinFile(first));
    const QByteArray secondBytes = captureLiveSha(standinFile(second));
    ASSERT_NE(firstBytes, secondBytes);
    ASSERT_TRUE(nameOnMaster(second, entity->getCapture(first)->getPath())) << "wait: the second job re-read";
    ASSERT_EQ(localFile(second), localFile(first));
    const QString local = localFile(first);
    QFile::remove(local);

    // Both downloaded, each opened in Wireshark: the one whose answer came second waits for
    // the first to land, then asks to replace it.
    QStringList boxes;
    Qsv::Test::ModalDriver<QMessageBox> answers;
    std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
        boxes << box->windowTitle();
        box->button(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
        // Armed again from the event loop, not from inside the running driver.
        QTimer::singleShot(0, dialog.data(), [&] { answers.arm(answer); });
    };
    answers.arm(answer);
    const long long since = live->lastSeq();
    select({first, second});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionDownload")));
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 2; })) << "wait: both opened";
    EXPECT_EQ(calls(since, captureObject(first), "download"), 1);
    EXPECT_EQ(calls(since, captureObject(second), "download"), 1);
    for (const QStringList& run : wiresharkRuns())
        EXPECT_EQ(run, (QStringList{QStringLiteral("-r"), local}));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("File already exists")});
    // One question for both: the folder, from the Downloads folder.
    ASSERT_EQ(asks.size(), 1);
    EXPECT_EQ(asks.first().title, QStringLiteral("Save the captures in"));
    EXPECT_FALSE(asks.first().saving);
    EXPECT_EQ(asks.first().folder, QDir(downloads.path()).absolutePath());
    EXPECT_TRUE(waitFor([&] { return transfersOf(first) == 0 && transfersOf(second) == 0; }))
        << "wait: both clients released";
    const QByteArray landed = captureLiveSha(local);
    EXPECT_TRUE(landed == firstBytes || landed == secondBytes) << "one job's file, whole";
}

TEST_F(CaptureJobLive, ANameThatCannotBeUsedHereIsRefusedWithABox)
{
    openDialog();
    const int id = finishedWithoutLocalCopy(3);
    ASSERT_GE(id, 0) << "wait: a 3-packet capture";
    const QString real = entity->getCapture(id)->getPath();
    const QString folder = QFileInfo(real).path() + QLatin1Char('/');
    // A name Wireshark would read as an option, none at all, and the parent folder.
    for (const QString& name : {QStringLiteral("-r.pcap"), QString(), QStringLiteral("..")}) {
        SCOPED_TRACE(name.toStdString());
        live->resetFaults();
        ASSERT_TRUE(nameOnMaster(id, folder + name)) << "wait: the job re-read";
        ModalAnswer error(QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Error"); });
        select({id});
        ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionDownload")));
        ASSERT_TRUE(waitFor([&] { return error.answered(); })) << "wait: the refusal";
        EXPECT_EQ(error.text(),
                  QStringLiteral("The capture file \"%1\" has no name that can be used on this computer.").arg(name));
        EXPECT_TRUE(waitFor([&] { return transfersOf(id) == 0; })) << "wait: the refused client released";
    }
    EXPECT_TRUE(wiresharkRuns().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QsmClient::temporaryDir() + QStringLiteral("-r.pcap")));
}

TEST_F(CaptureJobLive, ADownloadOpensInTheRealWiresharkWindow)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay()) << "this suite runs on its own Xvfb";
    useRealWireshark();
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("wireshark")).isEmpty())
        << "Wireshark (wireshark-qt, from scripts/install-deps) is not on PATH";
    openDialog();
    const int id = finishedWithoutLocalCopy(12);
    ASSERT_GE(id, 0) << "wait: a 12-packet capture";
    const QString local = localFile(id);
    select({id});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionDownload")));
    qint64 pid = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            return (pid = realWireshark({QStringLiteral("-r"), local})) != 0;
        },
        30000))
        << "wait: Wireshark started with -r " << local.toStdString();
    EXPECT_EQ(captureLiveSha(local), captureLiveSha(standinFile(id)));
    EXPECT_EQ(TestSupport::capinfosCount(local), 12);

    // Its window, titled by the file's name.
    QProcess search;
    search.start(QStringLiteral("timeout"),
                 {QStringLiteral("30"), QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--sync"),
                  QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QFileInfo(local).fileName().replace(QLatin1Char('.'), QStringLiteral("\\."))});
    ASSERT_TRUE(search.waitForFinished(40000)) << "xdotool search ended";
    const QList<QByteArray> windows = search.readAllStandardOutput().trimmed().split('\n');
    const unsigned long window = windows.value(0).toULong();
    ASSERT_NE(window, 0UL) << "wait: Wireshark's window for " << local.toStdString();
    EXPECT_FALSE(Qsv::Test::saveWindowScreenshot(window, QStringLiteral("capture-job-wireshark")).isEmpty());

    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return !realProcesses().contains(pid); }, 30000)) << "wait: Wireshark closed";
    EXPECT_TRUE(waitFor([&] { return transfersOf(id) == 0; })) << "wait: the transfer client released";
}

TEST_F(CaptureJobLive, TheLiveViewFeedsTheRealWiresharkTheWholeCapture)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay()) << "this suite runs on its own Xvfb";
    useRealWireshark();
    openDialog();
    ASSERT_TRUE(dialog->liveViewAvailable()) << "the installed dumpcap answers -v";
    QAction* view = action("actionView");
    const QStringList liveArguments{QStringLiteral("-k"), QStringLiteral("-i"), QStringLiteral("-")};
    const int id = startCapture(0);
    ASSERT_GE(id, 0);
    select({id});
    ASSERT_TRUE(view->isEnabled());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(view));
    qint64 pid = 0;
    ASSERT_TRUE(waitFor([&] { return (pid = realWireshark(liveArguments)) != 0; }, 30000)) << "wait: Wireshark -k -i -";
    ASSERT_TRUE(waitFor([&] { return !newestWiresharkFile().isEmpty(); }, 60000))
        << "wait: Wireshark's capture file in its TMPDIR";
    const QString received = newestWiresharkFile();
    ASSERT_TRUE(waitFor([&] { return TestSupport::capinfosCount(received) > 0; }, 60000))
        << "wait: packets in Wireshark";

    // The capture ends: the stream ends and Wireshark holds every packet of the master's file.
    entity->getCapture(id)->stop();
    ASSERT_TRUE(finished(id)) << "wait: the stopped row";
    ASSERT_TRUE(waitFor([&] { return transfersOf(id) == 0; }, 15000)) << "wait: the stream's client released";
    const int packets = TestSupport::capinfosCount(standinFile(id));
    ASSERT_GT(packets, 0);
    EXPECT_TRUE(waitFor([&] { return TestSupport::capinfosCount(received) == packets; }, 30000))
        << "wait: Wireshark's file has the master's " << packets << " packets, it has "
        << TestSupport::capinfosCount(received);
    EXPECT_TRUE(realProcesses().contains(pid)) << "Wireshark stays open after its input ends";
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return realWireshark(liveArguments) == 0; }, 30000)) << "wait: Wireshark closed";

    // Closing Wireshark while the capture runs ends the stream on the master and releases
    // the client.
    const int second = startCapture(0);
    ASSERT_GE(second, 0);
    select({second});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(view));
    ASSERT_TRUE(waitFor([&] { return (pid = realWireshark(liveArguments)) != 0; }, 30000))
        << "wait: the second Wireshark";
    ASSERT_TRUE(waitFor([&] { return transfersOf(second) == 1; })) << "wait: the stream's client";
    ASSERT_TRUE(waitFor([&] { return newestWiresharkFile() != received && !newestWiresharkFile().isEmpty(); }, 60000))
        << "wait: the second Wireshark capturing";
    const long long since = live->lastSeq();
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return transfersOf(second) == 0; }, 30000)) << "wait: the client released";
    EXPECT_TRUE(waitFor([&] { return calls(since, "", "endStream") + calls(since, "", "finishTransfer") >= 1; }))
        << "wait: the master told the stream ended";
    entity->getCapture(second)->stop();
}

TEST_F(CaptureJobLive, TheLiveViewStreamsARunningCaptureIntoWireshark)
{
    openDialog();
    QAction* view = action("actionView");
    const int id = startCapture(0);
    ASSERT_GE(id, 0);
    select({id});
    ASSERT_TRUE(view->isEnabled());
    ASSERT_TRUE(Qsv::Test::triggerAsUser(view));
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 1; })) << "wait: Wireshark started";
    const qint64 pid = wiresharkRuns().firstKey();
    EXPECT_EQ(wiresharkRuns().first(), (QStringList{QStringLiteral("-k"), QStringLiteral("-i"), QStringLiteral("-")}));
    const QString streamed = tools.filePath(QStringLiteral("live.%1").arg(pid));
    ASSERT_TRUE(waitFor([&] { return captureLiveRead(streamed).size() > 24 + 200; })) << "wait: stream data";

    // The capture ends: the stream ends, Wireshark's input closes with the whole file.
    QPointer<QsmClient::Capture> capture(entity->getCapture(id));
    capture->stop();
    ASSERT_TRUE(finished(id)) << "wait: the stopped row";
    ASSERT_TRUE(waitFor([&] { return transfersOf(id) == 0; }, 15000)) << "wait: the stream's client released";
    ASSERT_TRUE(waitFor([&] { return captureLiveSha(streamed) == captureLiveSha(standinFile(id)); }))
        << "wait: Wireshark's input equals the master's file";

    // Closing Wireshark mid-stream ends the stream on the master and releases the client.
    const int second = startCapture(0);
    ASSERT_GE(second, 0);
    select({second});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(view));
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 2; })) << "wait: the second Wireshark";
    qint64 secondPid = 0;
    for (const qint64 run : wiresharkRuns().keys())
        if (run != pid)
            secondPid = run;
    ASSERT_TRUE(waitFor([&] { return transfersOf(second) == 1; })) << "wait: the stream's client";
    ASSERT_TRUE(waitFor([&] {
        return captureLiveRead(tools.filePath(QStringLiteral("live.%1").arg(secondPid))).size() > 24;
    })) << "wait: the second stream's data";
    const long long since = live->lastSeq();
    ASSERT_EQ(::kill(pid_t(secondPid), SIGTERM), 0);
    ASSERT_TRUE(waitFor([&] { return transfersOf(second) == 0; })) << "wait: the client released";
    EXPECT_TRUE(waitFor([&] { return calls(since, "", "finishTransfer") + calls(since, "", "endStream") >= 1; }))
        << "wait: the master told the stream ended";

    // A Wireshark that cannot start: a plain warning, and the stream's client goes.
    writeTool(QStringLiteral("wireshark"), "", "#!/nonexistent/interpreter\n");
    {
        ModalAnswer warning(QStringLiteral("OK"),
                            [](QWidget* w) { return w->windowTitle() == QStringLiteral("Live view"); });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(view));
        ASSERT_TRUE(waitFor([&] { return warning.answered(); })) << "wait: the start failure";
        EXPECT_TRUE(warning.text().startsWith(QStringLiteral("Wireshark could not be started")))
            << warning.text().toStdString();
    }
    EXPECT_TRUE(waitFor([&] { return transfersOf(second) == 0; })) << "wait: the client released";
    entity->getCapture(second)->stop();
}

TEST_F(CaptureJobLive, ASlowWiresharkBoundsWhatWaitsForItAndStillGetsTheWholeCapture)
{
    // This Wireshark takes 1 MiB at a time, each taking a few programs' start: far slower
    // than the stream comes.
    writeTool(QStringLiteral("wireshark"),
              "d=\"${0%/*}\"\n"
              "printf '%s\\n' \"$@\" > \"$d/args.$$.tmp\"\n"
              "/bin/mv \"$d/args.$$.tmp\" \"$d/args.$$\"\n"
              "out=\"$d/live.$$\"\n"
              ": > \"$out\"\n"
              "while n=$(/bin/dd bs=1048576 count=1 iflag=fullblock 2>/dev/null | /usr/bin/tee -a \"$out\" | "
              "/usr/bin/wc -c) && [ \"$n\" -gt 0 ]; do :; done\n");
    openDialog();
    const int id = startCapture(0);
    ASSERT_GE(id, 0);
    // A backlog far above the bound, and above what the master queues for a stream (16
    // chunks of about 1 MB) on top of it: the stream still ends only once the slow reader
    // has had all of it.
    {
        QFile file(standinFile(id));
        ASSERT_TRUE(file.open(QIODevice::Append));
        QByteArray backlog(int(CaptureJobDialog::liveViewMaxPendingBytes) + 20 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < backlog.size(); ++i)
            backlog[i] = char((i * 131) ^ (i >> 9));
        ASSERT_EQ(file.write(backlog), backlog.size());
    }
    // What the client got less what Wireshark took is at least what waits in its input;
    // the stream's client is followed from its creation, before any chunk.
    QString streamed;
    qint64 received = 0;
    qint64 mostWaiting = 0;
    // The stream outlives this frame when a wait below fails (the tear-down ends it): the
    // counting ends with the frame.
    QObject watching;
    CaptureLiveChildWatch watch(entity->getCapture(id), [&](QsmClient::FileTransferClient* stream) {
        QObject::connect(stream, &QsmClient::FileTransferClient::availableStreamData, &watching,
                         [&](const QByteArray& chunk) {
                             received += chunk.size();
                             // Wireshark names its output only once it has started.
                             if (streamed.isEmpty() && !wiresharkRuns().isEmpty())
                                 streamed = tools.filePath(QStringLiteral("live.%1").arg(wiresharkRuns().firstKey()));
                             const qint64 taken = streamed.isEmpty() ? 0 : QFileInfo(streamed).size();
                             mostWaiting = std::max(mostWaiting, received - taken);
                         });
    });
    select({id});
    ASSERT_TRUE(Qsv::Test::triggerAsUser(action("actionView")));
    ASSERT_TRUE(waitFor([&] { return wiresharkRuns().size() == 1; })) << "wait: Wireshark started";
    streamed = tools.filePath(QStringLiteral("live.%1").arg(wiresharkRuns().firstKey()));
    ASSERT_TRUE(waitFor([&] { return watch.seen == 1; })) << "wait: the stream's client";
    entity->getCapture(id)->stop();
    ASSERT_TRUE(finished(id)) << "wait: the stopped row";
    ASSERT_TRUE(waitFor([&] { return transfersOf(id) == 0; }, 60000)) << "wait: the stream's client released";
    // Sizes while it runs, the contents once: hashing both files at every poll kept this
    // thread, the one that feeds Wireshark, from writing to it.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(streamed).size() >= QFileInfo(standinFile(id)).size(); }, 120000))
        << "wait: Wireshark's input as long as the master's file: " << QFileInfo(streamed).size() << " of "
        << QFileInfo(standinFile(id)).size() << " bytes";
    EXPECT_EQ(captureLiveSha(streamed), captureLiveSha(standinFile(id))) << "Wireshark's input is the master's file";
    // The bound, the chunk that crossed it and the one still on its way, and what the
    // pipe and the reader hold.
    EXPECT_LE(mostWaiting, CaptureJobDialog::liveViewMaxPendingBytes + 2 * 1048576 + 1048576 + 64 * 1024);
}

TEST_F(CaptureJobLive, WithoutAUsableDumpcapThereIsNoLiveView)
{
    const int id = startCapture(0);
    ASSERT_GE(id, 0);
    const QString text = QStringLiteral(
        "Unable to use /usr/bin/dumpcap, disabling the view live capture capability. Installing wireshark and/or "
        "adding your UNIX user to the wireshark group might help resolve the issue.");
    struct Case
    {
        const char* name;
        bool present;
        QByteArray body;
    };
    // A dumpcap that answers well, but only after twice the probe's limit, counts as
    // unusable: the probe gave up on it rather than wait.
    for (const Case& c : {Case{"missing", false, {}}, Case{"failing", true, "exit 1\n"},
                          Case{"hanging", true, "exec /bin/sleep 10\n"}}) {
        SCOPED_TRACE(c.name);
        installTools(true, c.present, c.body);
        openDialog(false);
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("errorLabel"));
        ASSERT_TRUE(label);
        if (std::string(c.name) == "hanging") {
            // The dialog is up and answers while dumpcap hangs: no live view meanwhile.
            EXPECT_FALSE(dialog->liveViewProbed());
            EXPECT_FALSE(label->isVisible());
            EXPECT_FALSE(action("actionView")->isEnabled());
        }
        ASSERT_TRUE(waitFor([&] { return dialog->liveViewProbed(); }, 15000)) << "wait: the dumpcap probe";
        EXPECT_FALSE(dialog->liveViewAvailable());
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("color:#FF6663"))) << label->styleSheet().toStdString();
        ASSERT_TRUE(waitFor([&] { return rowOf(id).isValid(); })) << "wait: the running row";
        select({id});
        EXPECT_FALSE(action("actionView")->isEnabled());
        EXPECT_TRUE(action("actionStop")->isEnabled());
        if (std::string(c.name) == "missing") {
            Qsv::Test::saveScreenshot(dialog, QStringLiteral("capture-job-dialog-no-dumpcap"));
            // A double-click on the running job fetches nothing.
            const long long since = live->lastSeq();
            QMetaObject::invokeMethod(dialog, "on_tableView_doubleClicked", Q_ARG(QModelIndex, rowOf(id)));
            // The call log is the oracle: a marker call after the click shows the log caught up.
            entity->getCapture(id)->refresh([] {});
            ASSERT_TRUE(waitFor([&] { return calls(since, captureObject(id), "getPcapInfo") >= 1; }))
                << "wait: the marker call";
            EXPECT_EQ(calls(since, captureObject(id), "download"), 0);
        }
        delete dialog.data();
    }
    entity->getCapture(id)->stop();
}

TEST_F(CaptureJobLive, TheDialogClosesOnceWhenTheEntityIsUndefined)
{
    openDialog();
    const auto remote = sync(other.topology(topology->topologyId())->getEntityAsync(entity->getId()));
    ASSERT_TRUE(remote);
    QSignalSpy rejected(dialog.data(), &QDialog::rejected);
    sync(remote->stopAsync());
    ASSERT_TRUE(reaches(Qsm::Status::Stopped)) << "wait: lab-pc1 stopped";
    EXPECT_EQ(rejected.count(), 0) << "a stop is no reason to close";
    ModalAnswer warning(QStringLiteral("OK"), [](QWidget* w) { return w->windowTitle() == QStringLiteral("Warning"); });
    sync(remote->undefineAsync());
    ASSERT_TRUE(waitFor([&] { return warning.answered(); })) << "wait: the undefined warning";
    EXPECT_EQ(warning.text(), QStringLiteral("\"lab-pc1\" was undefined. Operation aborted."));
    ASSERT_TRUE(waitFor([&] { return rejected.count() == 1; })) << "wait: the dialog closed";
    EXPECT_FALSE(dialog->isVisible());
    // Later status changes show nothing more.
    sync(remote->defineAsync(QStringLiteral("node1")));
    ASSERT_TRUE(reaches(Qsm::Status::Stopped)) << "wait: lab-pc1 defined again";
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(rejected.count(), 1);
}

} // namespace
