// The editor area's remaining tool openers against the live stand-in behind the real
// router: the label policy sent as a copy (a refusal changes nothing), the USB mark
// following the console manager, properties of a selected wire, and the rights dialog
// over the selected entities' catalog entries, and the workspace's capture-job entry and
// its dialog outliving its entity.
#include "gui/shared/core/capturejobmodel/capturejobmodel.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/graphicsitems/entityinfos.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/tests/support/testworker.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/usbmanagerdialog/usbmanagerdialog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "testsupport/messagecapture.h"

#include "common/slice/entities/capturejoboptions.h"
#include "common/slice/topology/layout.h"
#include "common/slice/topology/topology.h"
#include "rimefold/sync.h"
#include "strovex/slice/acltarget.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

#include <gtest/gtest.h>

using namespace Qsv;
using QsmClient::GenericEntity;
using StandinControl::FaultKind;
using TestSupport::waitFor;

class AreaToolsLive : public Qsv::Test::LiveArea<TopologyTestSupport::SmallIds, true>
{
protected:
    int callCount(long long since, const std::string& operation) const
    {
        int n = 0;
        for (const auto& call : live->calls(since))
            n += call.operation == operation ? 1 : 0;
        return n;
    }
    static Qsm::LabelPolicy policyOf(GenericEntity* e)
    {
        auto* entity = qobject_cast<QsmClient::Entity*>(e);
        return entity && entity->getLayout() ? entity->getLayout()->labelPolicy : Qsm::LabelPolicy::Default;
    }
};

TEST_F(AreaToolsLive, TheLabelPolicyGoesToTheMasterAndComesBackByItsPush)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc = named(QStringLiteral("lab-pc1"));
    GenericEntity* sw = named(QStringLiteral("lab-switch"));
    ASSERT_TRUE(pc && sw);
    const auto hidden = static_cast<Qsm::LabelPolicy>(2);

    // lab-pc1 first, alone; then both: only the switch still needs the change.
    select({pc});
    long long since = live->lastSeq();
    area->triggerForceDisplayLabel(hidden);
    EXPECT_EQ(policyOf(pc), Qsm::LabelPolicy::Default) << "the entity's own layout waits for the master";
    EXPECT_TRUE(waitFor([&] { return policyOf(pc) == hidden; })) << "pushed layout of lab-pc1";
    EXPECT_EQ(callCount(since, "updateEntityLayout"), 1);
    select({pc, sw});
    since = live->lastSeq();
    area->triggerForceDisplayLabel(hidden);
    EXPECT_TRUE(waitFor([&] { return policyOf(sw) == hidden; })) << "pushed layout of lab-switch";
    EXPECT_EQ(callCount(since, "updateEntityLayout"), 1);

    // A refusal leaves the label as it was.
    live->addFault("topology-" + std::to_string(topology->topologyId()), "updateEntityLayout", FaultKind::Fail, 1, 0,
                   "::Qsm::RightError");
    select({pc});
    since = live->lastSeq();
    area->triggerForceDisplayLabel(static_cast<Qsm::LabelPolicy>(1));
    EXPECT_TRUE(waitFor([&] { return callCount(since, "updateEntityLayout") == 1; })) << "refused update sent";
    EXPECT_EQ(policyOf(pc), hidden);
}

// The console manager of a session without a main window, for one test.
struct AreaToolsConsoles
{
    AreaToolsConsoles() { RemoteAccess::RemoteManager::create(&host); }
    ~AreaToolsConsoles() { delete RemoteAccess::RemoteManager::instance(); }
    VanehubTest::SessionHost host;
};

TEST_F(AreaToolsLive, TheUsbMarkFollowsTheConsolesAndPropertiesOpenForAWire)
{
    const AreaToolsConsoles consoleManager;
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc = named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    EntityGraphics* item = area->entityGraphics().value(pc->getId());
    ASSERT_TRUE(item && item->infos());
    const int before = item->infos()->statusBar()->shownIcons().size();
    RemoteAccess::RemoteManager* consoles = RemoteAccess::RemoteManager::instance();
    ASSERT_TRUE(consoles);
    Q_EMIT consoles->usbDeviceReset(pc->getId(), true);
    EXPECT_EQ(item->infos()->statusBar()->shownIcons().size(), before + 1);
    area->hideUsbIcon(pc->getId());
    EXPECT_EQ(item->infos()->statusBar()->shownIcons().size(), before);
    area->hideUsbIcon(123456789);

    // One wire selected: its properties; two items: nothing.
    GenericEntity* wire = nullptr;
    for (GenericEntity* e : topology->getEntities(true)) {
        if (area->wireGraphics().contains(e->getId()))
            wire = e;
    }
    ASSERT_TRUE(wire);
    // The properties dialog of that wire's entry, once the master has answered the rights test.
    Qsv::Test::ModalDriver<Qsv::EntryPropertiesDialog> properties;
    long long shownEntry = 0;
    properties.arm([&](Qsv::EntryPropertiesDialog* dialog) {
        shownEntry = dialog->item() ? dialog->item()->getID() : 0;
        dialog->reject();
    });
    select({wire});
    area->displayPropertiesSelected();
    EXPECT_TRUE(waitFor([&] { return properties.seen; })) << "wait: the wire's properties";
    EXPECT_EQ(shownEntry, wire->getEntry()->getID());
    // A slow master holds nothing up: the call returns at once and the dialog comes with
    // the answer.
    live->addFault("ACLManager", "testRightForObject", StandinControl::FaultKind::Delay, 1, 2000);
    Qsv::Test::ModalDriver<Qsv::EntryPropertiesDialog> slow;
    slow.arm([](Qsv::EntryPropertiesDialog* dialog) { dialog->reject(); });
    area->displayPropertiesSelected();
    EXPECT_FALSE(slow.seen) << "the properties waited for the master";
    EXPECT_TRUE(waitFor([&] { return slow.seen; }, 15000)) << "wait: the properties after the slow answer";
    live->resetFaults();
    Qsv::Test::ModalDriver<QDialog> none;
    none.arm([](QDialog* dialog) { dialog->reject(); });
    select({wire, pc});
    area->displayPropertiesSelected();
    EXPECT_FALSE(none.seen);

    // The USB dialog opens over a machine only; closed by the user, it is deleted. (Which
    // of several selected items comes first is the scene's order, not the selecting one.)
    select({named(QStringLiteral("lab-switch"))});
    area->displayUsbManager();
    EXPECT_EQ(area->findChild<UsbManagerDialog*>(), nullptr) << "a switch";
    select({pc});
    area->displayUsbManager();
    const QPointer<UsbManagerDialog> closed = area->findChild<UsbManagerDialog*>();
    ASSERT_TRUE(closed);
    closed->reject();
    EXPECT_TRUE(waitFor([&] { return !closed; })) << "wait: the closed USB dialog deleted";

    // The USB dialog returns at once; closing the topology closes and deletes it.
    select({pc});
    area->displayUsbManager();
    const QPointer<UsbManagerDialog> usb = area->findChild<UsbManagerDialog*>();
    ASSERT_TRUE(usb);
    EXPECT_TRUE(usb->isVisible());
    EXPECT_EQ(usb->windowModality(), Qt::WindowModal);
    area->destroyArea();
    EXPECT_TRUE(waitFor([&] { return !usb; })) << "USB dialog deleted with the topology's area";
}

TEST_F(AreaToolsLive, RightsOfTheSelectedEntitiesAreSentInSelectionOrder)
{
    // lab-pc2 reads as an entity without a catalog entry (entry id 0), as the master
    // reports one.
    Topology* lab = open(QStringLiteral("Small lab"));
    ASSERT_TRUE(lab);
    const auto entities = sync(other.topology(lab->topologyId())->getEntitiesAsync());
    for (auto it = entities.cbegin(); it != entities.cend(); ++it) {
        auto entry = sync(it.value()->getEntryAsync());
        if (!entry || entry->shortName != QStringLiteral("lab-pc2"))
            continue;
        entry->id = 0;
        StandinControl::Fault fault;
        fault.objectName = "entity-" + std::to_string(it.key());
        fault.operation = "getEntry";
        fault.kind = FaultKind::Reply;
        fault.count = -1;
        fault.result = CorvanelTest::encodeEncaps(live->control()->ice_getCommunicator(), entry);
        live->control()->addFault(fault);
    }
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc = named(QStringLiteral("lab-pc1"));
    GenericEntity* sw = named(QStringLiteral("lab-switch"));
    GenericEntity* bare = named(QStringLiteral("lab-pc2"));
    ASSERT_TRUE(pc && sw && bare);
    ASSERT_EQ(bare->getEntryId(), 0);
    select({pc, bare, sw});
    QList<GenericEntity*> order = area->getSelectedEntities(false);
    ASSERT_EQ(order.size(), 3);
    order.removeOne(bare);

    // Cancel sends nothing; OK one update per entry, in selection order.
    const long long since = live->lastSeq();
    for (const bool accept : {false, true}) {
        Qsv::Test::ModalDriver<AccessRightDialog> rights;
        int tabs = 0;
        rights.arm([&](AccessRightDialog* dialog) {
            tabs = dialog->findChild<QTabWidget*>()->count();
            // An unchanged list is not sent: each tab gets one grant more.
            for (int i = 0; i < tabs; ++i) {
                QList<Strovex::AccessControlList> list = dialog->tab(i)->aclList();
                list.append({QString(), QStringLiteral("o"), {}, 1});
                dialog->tab(i)->resetACLs(list);
            }
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });
        area->displayRightsAccessDialog();
        EXPECT_TRUE(rights.seen);
        EXPECT_EQ(tabs, 2);
    }
    QList<long long> sent;
    EXPECT_TRUE(waitFor([&] {
        sent.clear();
        for (const auto& call : live->calls(since)) {
            if (call.operation == "setACLsForCatalogItem" && call.params.size() >= 14) {
                quint64 id = 0;
                for (int i = 7; i >= 0; --i)
                    id = (id << 8) | quint8(call.params[6 + i]);
                sent << static_cast<long long>(id);
            }
        }
        return sent.size() >= 2;
    })) << "two updates after OK";
    EXPECT_EQ(sent, (QList<long long>{order.at(0)->getEntryId(), order.at(1)->getEntryId()}));

    // The area goes while the dialog is open: the dialog closes, nothing is sent.
    const long long closing = live->lastSeq();
    Qsv::Test::ModalDriver<AccessRightDialog> rights;
    rights.arm([&](AccessRightDialog*) { area->destroyArea(); });
    area->displayRightsAccessDialog();
    EXPECT_TRUE(rights.seen);
    EXPECT_EQ(callCount(closing, "setACLsForCatalogItem"), 0);
}

TEST_F(AreaToolsLive, TheCaptureJobEntryOpensOneDialogPerClickThatClosesWithTheTopology)
{
    // The workspace over "Small lab": its Capture Job entry calls the current area.
    QMainWindow mainWindow;
    auto* workspace = new TopologyWidget(&mainWindow);
    workspace->init(nullptr);
    mainWindow.setCentralWidget(workspace);
    mainWindow.resize(1300, 850);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    const QUuid uuid = other.uuid(QStringLiteral("Small lab"));
    QsmClient::TopologyEntry* entry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(uuid);
    ASSERT_TRUE(entry);
    workspace->openTopology(entry);
    ASSERT_TRUE(waitFor(
        [&] { return workspace->currentArea() && !workspace->currentArea()->entityGraphics().isEmpty(); }, 60000))
        << "wait: Small lab drawn in the workspace";
    area = workspace->currentArea();
    topology = area->topology();
    ASSERT_TRUE(subscribed());
    GenericEntity* pc = named(QStringLiteral("lab-pc1"));
    GenericEntity* sw = named(QStringLiteral("lab-switch"));
    ASSERT_TRUE(pc && sw);
    // Defined entities offer their captures.
    for (GenericEntity* e : {pc, sw}) {
        if (!e->isDefined())
            e->define(QStringLiteral("node1"));
        ASSERT_TRUE(waitFor(
            [&] { return e->isDefined() && e->getStatus() != Qsm::Status::Busy && !e->getAllowedStatus().isEmpty(); },
            15000))
            << "wait: " << e->getShortName().toStdString() << " defined";
    }
    QAction* entryAction = workspace->findChild<QAction*>(QStringLiteral("action_Display_Capture_Job"));
    ASSERT_TRUE(entryAction);
    const auto dialogs = [&] { return area->findChildren<CaptureJobDialog*>(); };

    // Nothing selected, or two items: the opener says why in the log and opens nothing.
    for (const QList<GenericEntity*>& selection : {QList<GenericEntity*>{}, QList<GenericEntity*>{pc, sw}}) {
        select(selection);
        EXPECT_FALSE(entryAction->isEnabled()) << selection.size() << " selected";
        MessageCapture log;
        area->displayCaptureJob();
        bool logged = false;
        for (const CapturedMessage& m : log.messages())
            logged = logged
                || (m.type == QtWarningMsg
                    && m.text.contains(QStringLiteral("Not supported yet. Please select one entity")));
        EXPECT_TRUE(logged) << selection.size() << " selected";
        EXPECT_TRUE(dialogs().isEmpty()) << selection.size() << " selected";
    }

    // One machine: the entry opens its dialog and returns at once. A nested event loop
    // would run this timer before the trigger returned.
    select({pc});
    ASSERT_TRUE(entryAction->isEnabled());
    bool returned = false;
    bool blocked = false;
    QTimer::singleShot(0, area, [&] {
        if (returned)
            return;
        blocked = true;
        for (CaptureJobDialog* dialog : dialogs())
            dialog->reject();
    });
    ASSERT_TRUE(Qsv::Test::triggerAsUser(entryAction));
    returned = true;
    ASSERT_EQ(dialogs().size(), 1);
    QPointer<CaptureJobDialog> first = dialogs().first();
    EXPECT_TRUE(waitFor([&] { return first && first->isVisible(); })) << "wait: the machine's dialog shown";
    EXPECT_FALSE(blocked) << "the entry waited for its dialog";
    EXPECT_EQ(first->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(first->windowTitle().contains(QStringLiteral("lab-pc1"))) << first->windowTitle().toStdString();
    Qsv::Test::saveScreenshot(first.data(), QStringLiteral("capture-job-from-view"));

    // Closing it deletes it.
    first->reject();
    EXPECT_TRUE(waitFor([&] { return !first; })) << "wait: the closed dialog deleted";

    // The machine twice and the switch: three dialogs, all gone with the topology.
    QList<QPointer<CaptureJobDialog>> open;
    for (GenericEntity* e : {pc, pc, sw}) {
        select({e});
        ASSERT_TRUE(entryAction->isEnabled()) << e->getShortName().toStdString();
        ASSERT_TRUE(Qsv::Test::triggerAsUser(entryAction));
        const QList<CaptureJobDialog*> now = dialogs();
        ASSERT_EQ(now.size(), open.size() + 1);
        for (CaptureJobDialog* dialog : now) {
            if (!open.contains(dialog))
                open << dialog;
        }
        EXPECT_TRUE(open.last()->windowTitle().contains(e->getShortName())) << open.last()->windowTitle().toStdString();
    }
    ASSERT_TRUE(workspace->closeTopologySlot(uuid, true));
    EXPECT_TRUE(waitFor([&] {
        return std::none_of(open.cbegin(), open.cend(), [](const auto& d) { return !d.isNull(); });
    })) << "wait: the capture dialogs deleted with the topology";
}

TEST_F(AreaToolsLive, TheCaptureJobDialogClosesOnceWhenTheSecondClientRemovesItsEntity)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    GenericEntity* pc = named(QStringLiteral("lab-pc1"));
    ASSERT_TRUE(pc);
    select({pc});
    area->defineSelected(QStringLiteral("node1"));
    ASSERT_TRUE(reaches(pc, Qsm::Status::Stopped));
    area->startSelected();
    ASSERT_TRUE(reaches(pc, Qsm::Status::Started));
    ASSERT_TRUE(waitFor([&] { return !pc->getAvailableInterfacesForCapture().isEmpty(); }))
        << "wait: lab-pc1's interfaces to capture on";
    area->displayCaptureJob();
    const QPointer<CaptureJobDialog> dialog = area->findChild<CaptureJobDialog*>();
    ASSERT_TRUE(dialog);
    auto* table = dialog->findChild<QTableView*>(QStringLiteral("tableView"));
    ASSERT_TRUE(table);
    // A running capture, selected: the table and the actions read the entity's captures.
    pc->createCaptureJob(Qsm::CaptureJobOptions{0, 0, QString(), {-1}});
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }, 15000)) << "wait: the capture's row";
    table->selectRow(0);
    EXPECT_TRUE(table->model()->index(0, 0).data(CaptureJobModel::RunningRole).toBool());

    // While the warning shows, the table repaints and the actions are read again over
    // an entity that is gone. Every box that shows is answered and kept.
    QStringList boxes;
    int rowsDuringBox = -1;
    QTimer answering;
    answering.setInterval(20);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
        if (boxes.size() == 1 && dialog) {
            rowsDuringBox = table->model()->rowCount();
            table->viewport()->repaint();
            for (const char* slot : {"_updateActionsSlot", "_entityStatusChangedSlot", "on_actionDownload_triggered",
                                     "on_actionStop_triggered", "on_actionDelete_triggered"})
                QMetaObject::invokeMethod(dialog.data(), slot);
        }
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    });
    answering.start();
    const long long since = live->lastSeq();
    other.topology(topology->topologyId())->removeEntityAsync(pc->getId());
    ASSERT_TRUE(waitFor([&] { return !dialog; }, 15000))
        << "wait: the dialog deleted; boxes: " << boxes.join(QStringLiteral(" | ")).toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Warning: \"lab-pc1\" was deleted.")});
    EXPECT_EQ(rowsDuringBox, 0) << "the table emptied with its entity";
    for (const char* operation : {"download", "stop", "remove"})
        EXPECT_EQ(callCount(since, operation), 0) << operation;
}
