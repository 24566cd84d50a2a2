// Failures as the user meets them, against the live stand-in behind the real router: each
// call the master fails with a reason, the action done as a user does it, and what the box
// (or the panel's result line) and the Logs then say: the object by its name, the master's
// reason, never an exception's words, the client's internal names, a source position or an
// Ice type; what Ice said stays under the box's Details.
#include "gui/shared/core/topologycatalogmodel/topologycatalogmodel.h"
#include "gui/shared/core/usermanagermodels/usermanagermodels.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/tests/support/modaldriver.h"
#include "gui/shared/widgets/accessright/accessrightdialog.h"
#include "gui/shared/widgets/accessright/accessrightwidget.h"
#include "gui/shared/widgets/common/buttonlineedit.h"
#include "gui/shared/widgets/common/tableview.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/importdialog/importdialog.h"
#include "gui/shared/widgets/isomanagerdialog/isomanagerdialog.h"
#include "gui/shared/widgets/snapshotmanager/snapshotcreationdialog.h"
#include "gui/shared/widgets/topologydialog/topologyclonedialog.h"
#include "gui/shared/widgets/topologydialog/topologydialog.h"
#include "gui/shared/widgets/topologydialog/topologyexportwidget.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/usermanager/usereditdialog.h"
#include "gui/shared/widgets/usermanager/usersmanagerwidget.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/rights/aclmanager.h"
#include "libqsmclient/rights/usermanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/topology/topologymanager.h"
#include "testsupport/messagecapture.h"
#include "testsupport/modalbox.h"
#include "testsupport/waitfor.h"

#include "ui_usereditdialog.h"

#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace Qsv;
using StandinControl::FaultKind;
using TestSupport::waitFor;

namespace {

// Every message box with an OK button shown while it lives, as the user read it, each
// answered with OK (window-modal boxes opened without a loop of their own too); a question
// without one is left to its case.
class ShownBoxes
{
public:
    struct Box
    {
        QString title;
        QString text;
        QString details;
    };
    ShownBoxes()
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible() || _answered.contains(box) || !box->button(QMessageBox::Ok))
                    continue;
                _answered << box;
                const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                boxes.append(
                    {box->windowTitle(), label ? Qsv::Test::shownText(label) : box->text(), box->detailedText()});
                QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
            }
        });
        _timer.start(10);
    }
    QList<Box> boxes;

private:
    QTimer _timer;
    QList<QPointer<QMessageBox>> _answered;
};

// What no sentence for the user may hold.
QStringList codeWords(const QString& text)
{
    QStringList found;
    static const QRegularExpression position(QStringLiteral("[A-Za-z_]+\\.(cpp|h|cc):\\d+"));
    static const QRegularExpression iceType(QStringLiteral("\\bIce::|::Ice|Ice[A-Z]\\w*Exception|[A-Z]\\w+Exception"));
    for (const char* word : {"exception", "unknown error:", "proxy", "local:/", "caught "})
        if (text.contains(QLatin1String(word), Qt::CaseInsensitive))
            found << QString::fromLatin1(word);
    if (position.match(text).hasMatch())
        found << QStringLiteral("a source position");
    if (iceType.match(text).hasMatch())
        found << QStringLiteral("an Ice type");
    return found;
}

class FailuresSaid : public Qsv::Test::LiveArea<TopologyTestSupport::SmallIds>
{
protected:
    using Base = Qsv::Test::LiveArea<TopologyTestSupport::SmallIds>;

    void TearDown() override
    {
        usersPage.reset();
        usersModel.reset();
        mainWindow.reset();
        // A case that failed early leaves its fault armed.
        live->resetFaults();
        if (scratchId && other.manager)
            sync(other.manager->deleteTopologyAsync(scratchId));
        Base::TearDown();
    }

public:
    using Base::named;
    using Base::select;

    // The workspace in a window, "Small lab" open and drawn in it, lab-pc1 defined and
    // selected; the fixture's area is the workspace's.
    QsmClient::GenericEntity* labPc()
    {
        if (!mainWindow) {
            mainWindow = std::make_unique<QMainWindow>();
            workspace = new TopologyWidget(mainWindow.get());
            workspace->init(nullptr);
            mainWindow->setCentralWidget(workspace);
            mainWindow->resize(1400, 900);
            mainWindow->show();
            if (!QTest::qWaitForWindowExposed(mainWindow.get()))
                return nullptr;
            QsmClient::TopologyEntry* entry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(
                other.uuid(QStringLiteral("Small lab")));
            if (!entry)
                return nullptr;
            workspace->openTopology(entry);
            if (!waitFor(
                    [&] { return workspace->currentArea() && !workspace->currentArea()->entityGraphics().isEmpty(); },
                    60000))
                return nullptr;
            area = workspace->currentArea();
            topology = area->topology();
            if (!waitFor([&] { return !area->isDrawing(); }, 60000) || !subscribed())
                return nullptr;
        }
        QsmClient::GenericEntity* pc = named(QStringLiteral("lab-pc1"));
        if (!pc)
            return nullptr;
        select({pc});
        if (pc->getStatus() == Qsm::Status::Undefined) {
            area->defineSelected(QStringLiteral("node1"));
            if (!reaches(pc, Qsm::Status::Stopped))
                return nullptr;
        }
        return pc;
    }
    QAction* workspaceAction(const char* name) const
    {
        return workspace->findChild<QAction*>(QString::fromLatin1(name));
    }
    // Triggers a workspace action once the selection has enabled it.
    bool trigger(const char* name)
    {
        QAction* action = workspaceAction(name);
        return action && waitFor([&] { return action->isEnabled(); }) && Qsv::Test::triggerAsUser(action);
    }

    // A topology of the administrator's, unloaded, listed by the catalog model.
    qlonglong scratch()
    {
        if (scratchId)
            return scratchId;
        const auto made = sync(other.manager->createTopologyAsync(
            scratchName, QString(), Qsm::TopologyLayoutOptions{800, 600, QStringLiteral("#ffffff"), false}));
        if (!made)
            return 0;
        sync(other.manager->unloadTopologyAsync(sync(made->getIdAsync())));
        scratchId = other.entryId(scratchName);
        QsmClient::TopologyEntryCatalog* catalog = QsmClient::Session::instance()->topologyEntryCatalog();
        if (!waitFor([&] { return catalog->topologyEntryByID(scratchId) != nullptr; }, 15000))
            return 0;
        return scratchId;
    }
    // The topology catalog over the scratch topology, selected, once `actionName` is on.
    QAction* catalogActionOnScratch(std::unique_ptr<TopologyCatalogModel>& model,
                                    std::unique_ptr<TopologyDialog>& dialog, const char* actionName)
    {
        if (!scratch())
            return nullptr;
        model = std::make_unique<TopologyCatalogModel>();
        model->initModel();
        if (!waitFor([&] { return model->itemById(scratchId) != nullptr; }, 15000))
            return nullptr;
        dialog = std::make_unique<TopologyDialog>(model.get());
        dialog->show();
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        const QModelIndexList hits = list->model()->match(list->model()->index(0, 0), Qt::EditRole, scratchName, 1,
                                                          Qt::MatchExactly);
        if (hits.size() != 1)
            return nullptr;
        list->selectionModel()->select(hits.first(), QItemSelectionModel::ClearAndSelect);
        auto* action = dialog->findChild<QAction*>(QString::fromLatin1(actionName));
        return action && waitFor([&] { return action->isEnabled(); }, 15000) ? action : nullptr;
    }

    // A user of the administrator's making, listed by the session's user manager.
    qlonglong madeUser(const QString& name)
    {
        QsmClient::UserManager* users = QsmClient::Session::instance()->userManager();
        for (const auto& user : users->getUsers())
            if (user && user->name == name)
                return user->id;
        auto admin = RightsTest::adminClient(*live);
        const long long id = RightsTest::addUser(*admin, name, RightsTest::limitedPassword,
                                                 {QStringLiteral("quellin.entityentry.read")});
        if (id <= 0 || !waitFor([&] { return users->getUserById(id) != nullptr; }, 15000))
            return 0;
        return id;
    }
    // The User Manager's users page over the session, `name`'s row selected, once `action`
    // is on (null: not ready).
    QAction* usersPageOn(const QString& name, QAction* (UsersManagerWidget::*action)() const)
    {
        QsmClient::UserManager* users = QsmClient::Session::instance()->userManager();
        if (!usersModel) {
            usersModel = std::make_unique<UsersModel>();
            usersModel->initModel(users);
            usersPage = std::make_unique<UsersManagerWidget>();
            usersPage->init();
            usersPage->setUsersModel(usersModel.get());
            usersPage->setUserManager(users);
            usersPage->show();
        }
        QAbstractItemModel* rows = usersPage->tableView()->model();
        int row = -1;
        waitFor(
            [&] {
                for (int at = 0; at < rows->rowCount(); ++at)
                    if (rows->index(at, UsersModel::NameColumn).data().toString() == name)
                        row = at;
                return row >= 0;
            },
            15000);
        if (row < 0)
            return nullptr;
        usersPage->tableView()->selectionModel()->select(
            rows->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QAction* on = (usersPage.get()->*action)();
        return waitFor([&] { return on->isEnabled(); }, 15000) ? on : nullptr;
    }
    std::string topologyServant() const
    {
        return topology ? "topology-" + std::to_string(topology->topologyId()) : std::string();
    }

    // The box's text once one has shown, else empty.
    static QString firstBox(const ShownBoxes& shown)
    {
        waitFor([&] { return !shown.boxes.isEmpty(); }, 20000);
        return shown.boxes.isEmpty() ? QString() : shown.boxes.first().text;
    }

    const QString scratchName = QStringLiteral("Failure scratch");
    qlonglong scratchId = 0;
    std::unique_ptr<QMainWindow> mainWindow;
    TopologyWidget* workspace = nullptr;
    std::unique_ptr<UsersModel> usersModel;
    std::unique_ptr<UsersManagerWidget> usersPage;
    QTemporaryDir files;
};

// Deletes gwen through the users page as the user does: Delete, then Yes.
QString deleteGwen(FailuresSaid& f, ShownBoxes& shown)
{
    QAction* remove = f.usersPageOn(QStringLiteral("gwen"), &UsersManagerWidget::deleteAction);
    EXPECT_TRUE(remove) << "Delete on gwen";
    if (!remove)
        return QString();
    TestSupport::ModalAnswer yes(QStringLiteral("Yes"), [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        return box && box->text().startsWith(QStringLiteral("Delete the user"));
    });
    EXPECT_TRUE(Qsv::Test::triggerAsUser(remove));
    EXPECT_TRUE(waitFor([&] { return yes.answered(); })) << "wait: the question answered";
    return FailuresSaid::firstBox(shown);
}

// Gives gwen a new first name through the users page's editor, then OK.
QString changeGwen(FailuresSaid& f, ShownBoxes& shown)
{
    QAction* edit = f.usersPageOn(QStringLiteral("gwen"), &UsersManagerWidget::editAction);
    EXPECT_TRUE(edit) << "Edit on gwen";
    if (!edit)
        return QString();
    Qsv::Test::ModalDriver<UserEditDialog> editor;
    editor.arm([](UserEditDialog* dialog) {
        Ui::UserEditDialog* ui = dialog->form();
        QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
        QPointer<UserEditDialog> open(dialog);
        if (!waitFor([&] { return ui->toolBox->isEnabled(); }, 15000)) {
            ADD_FAILURE() << "the editor never got ready";
            dialog->reject();
            return;
        }
        // The editor requires both names.
        for (const auto& [edit, name] : {std::pair{ui->leFirstName, QStringLiteral("Gwendolyn")},
                                         std::pair{ui->leLastName, QStringLiteral("Walker")}}) {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, name);
        }
        EXPECT_TRUE(waitFor([&] { return ok->isEnabled(); }, 15000)) << "wait: OK on";
        ok->click();
        // Refused by the editor itself: said, and closed so that the case goes on.
        if (!waitFor([&] { return !open || !open->isVisible(); }, 5000) && open) {
            auto* refusal = open->findChild<QLabel*>(QStringLiteral("labelRefusal"));
            ADD_FAILURE() << "the editor stayed open: "
                          << (refusal ? Qsv::Test::shownText(refusal).toStdString() : std::string("(no refusal line)"));
            open->reject();
        }
    });
    EXPECT_TRUE(Qsv::Test::triggerAsUser(edit));
    EXPECT_TRUE(waitFor([&] { return editor.seen; })) << "wait: the editor";
    return FailuresSaid::firstBox(shown);
}

// Changes the open topology's description in the workspace's Topology Properties, Apply.
QString changeSmallLab(FailuresSaid& f, ShownBoxes& shown)
{
    Qsv::Test::ModalDriver<EntryPropertiesDialog> editor;
    editor.arm([](EntryPropertiesDialog* dialog) {
        if (!waitFor([&] { return dialog->shortNameEdit() != nullptr; }, 15000)) {
            ADD_FAILURE() << "the editor has no name field";
            dialog->reject();
            return;
        }
        dialog->shortNameEdit()->setText(QStringLiteral("Small lab renamed"));
        dialog->applyButton()->click();
        dialog->reject();
    });
    EXPECT_TRUE(Qsv::Test::triggerAsUser(f.workspace->topologyPropertiesAction()));
    EXPECT_TRUE(waitFor([&] { return editor.seen; })) << "wait: the editor";
    return FailuresSaid::firstBox(shown);
}

// One failure: what the user does, and which call of the master fails.
struct FailureCase
{
    const char* what;
    const char* operation;
    // Readies the action and returns the servant whose call fails (empty: not ready).
    std::function<std::string(FailuresSaid&)> arrange;
    // Does it as the user does and returns what the user is told (a box's text, or the
    // panel's line); the boxes are answered meanwhile.
    std::function<QString(FailuresSaid&, ShownBoxes&)> act;
    // The object the sentence must name.
    const char* named;
    // Whether it is told in a box (with what Ice said under its Details), whose sentence
    // is then its one Logs line.
    bool boxed = true;
};

// Shares the scratch topology with the first subject through the catalog's Rights, as a
// user does, and returns the first box shown.
QString changeScratchRights(FailuresSaid& f, ShownBoxes& shown)
{
    std::unique_ptr<TopologyCatalogModel> model;
    std::unique_ptr<TopologyDialog> dialog;
    QAction* rights = f.catalogActionOnScratch(model, dialog, "actionRights");
    EXPECT_TRUE(rights) << "the catalog's Rights on the scratch topology";
    if (!rights)
        return QString();
    TestSupport::ModalAnswer edit(
        QStringLiteral("OK"), [](QWidget* w) { return qobject_cast<AccessRightDialog*>(w) != nullptr; },
        [](QWidget* w) { Qsv::Test::shareWithFirstSubject(static_cast<AccessRightDialog*>(w)->tab(0)); });
    EXPECT_TRUE(Qsv::Test::triggerAsUser(rights));
    EXPECT_TRUE(edit.answered());
    return FailuresSaid::firstBox(shown);
}

} // namespace

TEST_F(FailuresSaid, EachFailureNamesItsObjectAndTheMastersReasonInWords)
{
    const char* const reason = "the disk of node1 is full";
    auto servantOf = [](QsmClient::GenericEntity* e) {
        return e ? "entity-" + std::to_string(e->getId()) : std::string();
    };
    const FailureCase cases[] = {
        {"starting a machine", "start", [&](FailuresSaid& f) { return servantOf(f.labPc()); },
         [](FailuresSaid& f, ShownBoxes& shown) {
             EXPECT_TRUE(f.trigger("action_Start_entity"));
             return firstBox(shown);
         },
         "lab-pc1"},
        {"a snapshot", "createSnapshot", [&](FailuresSaid& f) { return servantOf(f.labPc()); },
         [](FailuresSaid& f, ShownBoxes& shown) {
             Qsv::Test::ModalDriver<SnapshotCreationDialog> creation;
             creation.arm([](SnapshotCreationDialog* dialog) {
                 dialog->findChild<WarningLineEdit*>(QStringLiteral("saveLineEdit"))->setText(QStringLiteral("snap1"));
                 dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
             });
             EXPECT_TRUE(f.trigger("action_Create_snapshot"));
             EXPECT_TRUE(creation.seen);
             const QString text = firstBox(shown);
             EXPECT_TRUE(text.contains(QStringLiteral("lab-pc1"))) << text.toStdString();
             return text;
         },
         "snap1"},
        {"saving a topology", "saveTopology",
         [](FailuresSaid& f) { return f.labPc() ? std::string("topologyManager") : std::string(); },
         [](FailuresSaid& f, ShownBoxes& shown) {
             EXPECT_TRUE(f.trigger("action_Save_topology"));
             return firstBox(shown);
         },
         "Small lab"},
        {"exporting a topology", "exportTopologyEntry",
         [](FailuresSaid& f) { return f.scratch() ? std::string("catalogImporter") : std::string(); },
         [](FailuresSaid& f, ShownBoxes&) {
             TopologyExportWidget widget(nullptr);
             widget.show();
             widget.setTopologyList({f.scratchId});
             auto* run = widget.findChild<QPushButton*>(QStringLiteral("exportPushButton"));
             EXPECT_TRUE(run && waitFor([&] { return run->isEnabled(); }));
             if (!run)
                 return QString();
             run->click();
             EXPECT_TRUE(waitFor([&] { return widget.runningExports() == 0; }, 20000)) << "wait: the export's end";
             auto* result = widget.findChild<QLabel*>(QStringLiteral("exportResultLabel"));
             return result ? Qsv::Test::shownText(result) : QString();
         },
         "Failure scratch", false},
        {"changing a topology's rights", "setACLsForCatalogItem",
         [](FailuresSaid& f) { return f.scratch() ? std::string("topologyCatalog") : std::string(); },
         changeScratchRights, "Failure scratch"},
        {"cloning a topology", "cloneTopology",
         [](FailuresSaid& f) { return f.scratch() ? std::string("topologyCatalog") : std::string(); },
         [](FailuresSaid& f, ShownBoxes& shown) {
             std::unique_ptr<TopologyCatalogModel> model;
             std::unique_ptr<TopologyDialog> dialog;
             QAction* clone = f.catalogActionOnScratch(model, dialog, "cloneAction");
             EXPECT_TRUE(clone) << "the catalog's Clone on the scratch topology";
             if (!clone)
                 return QString();
             Qsv::Test::ModalDriver<TopologyCloneDialog> cloning;
             cloning.arm([](TopologyCloneDialog* d) {
                 d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"), Qt::FindDirectChildrenOnly)
                     ->button(QDialogButtonBox::Ok)
                     ->click();
             });
             EXPECT_TRUE(Qsv::Test::triggerAsUser(clone));
             EXPECT_TRUE(cloning.seen);
             return firstBox(shown);
         },
         "Failure scratch"},
        {"importing an archive", "createImportJob", [](FailuresSaid&) { return std::string("catalogImporter"); },
         [](FailuresSaid&, ShownBoxes& shown) {
             ImportDialog dialog(nullptr);
             dialog.show();
             auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("topologiesTreeView"));
             auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
             auto* import = dialog.findChild<QPushButton*>(QStringLiteral("importPushButton"));
             EXPECT_TRUE(waitFor([&] { return tree->isEnabled() && tree->model()->rowCount() > 0; }, 15000))
                 << "wait: the archives";
             tabs->setCurrentWidget(dialog.findChild<QWidget*>(QStringLiteral("tabWidgetTopologyPage")));
             const QModelIndexList hits = tree->model()->match(
                 tree->model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Small lab archive"), 1, Qt::MatchExactly);
             EXPECT_EQ(hits.size(), 1);
             if (hits.isEmpty())
                 return QString();
             tree->setCurrentIndex(hits.first());
             EXPECT_TRUE(waitFor([&] { return import->isEnabled(); })) << "wait: Import on";
             QTest::mouseClick(import, Qt::LeftButton);
             return firstBox(shown);
         },
         "Small lab archive"},
        {"adding a user", "addUser", [](FailuresSaid&) { return std::string("userManager"); },
         [](FailuresSaid&, ShownBoxes& shown) {
             UsersManagerWidget page;
             page.setUserManager(QsmClient::Session::instance()->userManager());
             page.show();
             Qsv::Test::ModalDriver<UserEditDialog> editor;
             editor.arm([](UserEditDialog* dialog) {
                 Ui::UserEditDialog* ui = dialog->form();
                 QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok);
                 ASSERT_TRUE(waitFor([&] { return ui->toolBox->isEnabled() && ok->isEnabled(); }, 15000))
                     << "wait: the editor ready";
                 ui->leUsername->selectAll();
                 QTest::keyClick(ui->leUsername, Qt::Key_Backspace);
                 QTest::keyClicks(ui->leUsername, QStringLiteral("walker"));
                 QTest::keyClicks(ui->leFirstName, QStringLiteral("Wanda"));
                 QTest::keyClicks(ui->leLastName, QStringLiteral("Walker"));
                 ui->action_Generate_password->trigger();
                 ok->click();
             });
             EXPECT_TRUE(waitFor([&] { return page.newAction()->isEnabled(); })) << "wait: New user on";
             EXPECT_TRUE(Qsv::Test::triggerAsUser(page.newAction()));
             EXPECT_TRUE(editor.seen);
             return firstBox(shown);
         },
         "walker"},
        {"uploading an ISO image", "requestIsoUploadProxy",
         [](FailuresSaid& f) {
             // The client uploads only what reads as an ISO 9660 image.
             QByteArray content(64 * 1024, 'x');
             content.replace(16 * 2048, 6, QByteArray("\001CD001"));
             QFile image(f.files.filePath(QStringLiteral("refused.iso")));
             return image.open(QIODevice::WriteOnly) && image.write(content) == content.size()
                 ? std::string("isoManager")
                 : std::string();
         },
         [](FailuresSaid& f, ShownBoxes& shown) {
             IsoManagerDialog dialog;
             dialog.show();
             auto* add = dialog.findChild<QPushButton*>(QStringLiteral("addButton"));
             EXPECT_TRUE(waitFor([&] { return add->isEnabled(); }, 15000)) << "wait: Add on";
             const QString folder = f.files.path();
             TestSupport::ModalAnswer choose(
                 QStringLiteral("Open"), [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                 [folder](QWidget* w) {
                     auto* chooser = qobject_cast<QFileDialog*>(w);
                     chooser->setDirectory(folder);
                     if (auto* edit = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                         edit->setText(QStringLiteral("\"refused.iso\""));
                 });
             add->click();
             EXPECT_TRUE(choose.answered());
             return firstBox(shown);
         },
         "refused.iso"},
        {"deleting a topology", "deleteTopology",
         [](FailuresSaid& f) { return f.scratch() ? std::string("topologyManager") : std::string(); },
         [](FailuresSaid& f, ShownBoxes& shown) {
             std::unique_ptr<TopologyCatalogModel> model;
             std::unique_ptr<TopologyDialog> dialog;
             QAction* remove = f.catalogActionOnScratch(model, dialog, "deleteAction");
             EXPECT_TRUE(remove) << "the catalog's Delete on the scratch topology";
             if (!remove)
                 return QString();
             TestSupport::ModalAnswer confirm(QStringLiteral("Delete topology"), [](QWidget* w) {
                 // Once its buttons show.
                 auto* box = qobject_cast<QMessageBox*>(w);
                 return box && !box->button(QMessageBox::Ok)
                     && TestSupport::findButton(box, QStringLiteral("Delete topology"));
             });
             EXPECT_TRUE(Qsv::Test::triggerAsUser(remove));
             EXPECT_TRUE(waitFor([&] { return confirm.answered(); })) << "wait: the question answered";
             return firstBox(shown);
         },
         "Failure scratch"},
        {"renaming a topology", "updateEntry",
         [](FailuresSaid& f) { return f.scratch() ? std::string("topologyCatalog") : std::string(); },
         [](FailuresSaid& f, ShownBoxes& shown) {
             std::unique_ptr<TopologyCatalogModel> model;
             std::unique_ptr<TopologyDialog> dialog;
             EXPECT_TRUE(f.catalogActionOnScratch(model, dialog, "deleteAction")) << "the scratch topology selected";
             if (!dialog)
                 return QString();
             // As the user renames it: F2 on the list, a new name, Return.
             auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
             const QModelIndexList selected = list->selectionModel()->selectedIndexes();
             EXPECT_EQ(selected.size(), 1);
             if (selected.size() != 1)
                 return QString();
             list->setCurrentIndex(selected.first());
             list->setFocus();
             QTest::keyClick(list, Qt::Key_F2);
             QLineEdit* editor = nullptr;
             EXPECT_TRUE(waitFor([&] {
                 editor = list->viewport()->findChild<QLineEdit*>();
                 return editor && editor->isVisible();
             })) << "wait: the name's editor";
             if (!editor)
                 return QString();
             editor->selectAll();
             QTest::keyClicks(editor, QStringLiteral("Renamed scratch"));
             QTest::keyClick(editor, Qt::Key_Return);
             return firstBox(shown);
         },
         "Failure scratch"},
        {"deleting a user", "deleteUser",
         [](FailuresSaid& f) { return f.madeUser(QStringLiteral("gwen")) ? std::string("userManager") : std::string(); },
         deleteGwen, "gwen"},
        {"changing a user", "updateUser",
         [](FailuresSaid& f) { return f.madeUser(QStringLiteral("gwen")) ? std::string("userManager") : std::string(); },
         changeGwen, "gwen"},
        {"changing the properties of a loaded topology", "updateEntry",
         [](FailuresSaid& f) { return f.labPc() ? f.topologyServant() : std::string(); }, changeSmallLab, "Small lab"},
        {"placing a machine automatically", "computeDefineInfos",
         [](FailuresSaid& f) {
             if (!f.labPc())
                 return std::string();
             QsmClient::GenericEntity* pc = f.named(QStringLiteral("lab-pc2"));
             if (!pc || pc->getStatus() != Qsm::Status::Undefined)
                 return std::string();
             f.select({pc});
             return f.topologyServant();
         },
         [](FailuresSaid& f, ShownBoxes& shown) {
             EXPECT_TRUE(f.trigger("action_Define_entity"));
             return firstBox(shown);
         },
         "lab-pc2"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        live->resetFaults();
        const std::string servant = c.arrange(*this);
        ASSERT_FALSE(servant.empty()) << "not ready: " << c.what;
        live->addFault(servant, c.operation, FaultKind::Fail, 1, 0, "::Ice::UnknownException", reason);
        MessageCapture logs;
        ShownBoxes shown;
        const QString told = c.act(*this, shown);
        EXPECT_TRUE(told.contains(QLatin1String(c.named))) << "the object is not named: " << told.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String(reason))) << "the reason is lost: " << told.toStdString();
        EXPECT_EQ(codeWords(told), QStringList()) << told.toStdString();
        for (const ShownBoxes::Box& box : shown.boxes) {
            EXPECT_EQ(codeWords(box.text), QStringList()) << box.title.toStdString() << ": " << box.text.toStdString();
            // The title says what failed, not only that something did.
            EXPECT_NE(box.title, QStringLiteral("Error")) << box.text.toStdString();
        }
        if (c.boxed && shown.boxes.isEmpty()) {
            ADD_FAILURE() << "no box told it";
        } else if (c.boxed) {
            EXPECT_TRUE(shown.boxes.first().details.contains(QStringLiteral("UnknownException")))
                << "what Ice said, under Details: " << shown.boxes.first().details.toStdString();
            // The one form: the box's sentence is a Logs line as well, each of its
            // sentences ended (the master's reason does not run into the next).
            const QString sentence = shown.boxes.first().text;
            // One failure, one Logs line: no other line tells it in words of its own.
            QStringList told;
            for (const CapturedMessage& line : logs.messages())
                if ((line.type == QtWarningMsg || line.type == QtCriticalMsg) && line.text.contains(QLatin1String(reason)))
                    told << line.text;
            EXPECT_EQ(told, QStringList{sentence}) << "the Logs lines that tell it";
            for (const QString& part : sentence.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                EXPECT_TRUE(QStringLiteral(".?!:").contains(part.back())) << "an unended sentence: " << part.toStdString();
        }
        // The Logs dock shows what is logged above the debug level.
        for (const CapturedMessage& line : logs.messages()) {
            if (line.type == QtDebugMsg)
                continue;
            EXPECT_EQ(codeWords(line.text), QStringList()) << "Logs line: " << line.text.toStdString();
        }
        // The box answered, nothing else pending.
        EXPECT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; })) << "wait: every box closed";
    }
}

// A plain "no" from the master (a false, with no reason) is told as its refusal, with what
// the caller may lack, never as a master that did not answer: in a box naming the object,
// its sentence the one Logs line.
TEST_F(FailuresSaid, APlainNoFromTheMasterReadsAsItsRefusalWithWhatItTakes)
{
    struct PlainNo
    {
        const char* what;
        const char* operation;
        std::function<std::string(FailuresSaid&)> arrange;
        std::function<QString(FailuresSaid&, ShownBoxes&)> act;
        const char* named;
        const char* takes;
    };
    const PlainNo cases[] = {
        {"deleting a user", "deleteUser",
         [](FailuresSaid& f) { return f.madeUser(QStringLiteral("gwen")) ? std::string("userManager") : std::string(); },
         deleteGwen, "gwen", "takes the right to delete users"},
        {"changing a user", "updateUser",
         [](FailuresSaid& f) { return f.madeUser(QStringLiteral("gwen")) ? std::string("userManager") : std::string(); },
         changeGwen, "gwen", "takes the right to edit users"},
        {"changing the properties of a loaded topology", "updateEntry",
         [](FailuresSaid& f) { return f.labPc() ? f.topologyServant() : std::string(); }, changeSmallLab, "Small lab",
         "takes the right to change the topology"},
    };
    for (const PlainNo& c : cases) {
        SCOPED_TRACE(c.what);
        live->resetFaults();
        const std::string servant = c.arrange(*this);
        ASSERT_FALSE(servant.empty()) << "not ready: " << c.what;
        live->addFault(servant, c.operation, FaultKind::False);
        MessageCapture logs;
        ShownBoxes shown;
        const QString told = c.act(*this, shown);
        EXPECT_TRUE(told.contains(QLatin1String(c.named))) << told.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String("the master refused it."))) << told.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String(c.takes))) << told.toStdString();
        EXPECT_FALSE(told.contains(QLatin1String("did not answer"))) << told.toStdString();
        QStringList lines;
        for (const CapturedMessage& line : logs.messages())
            if (line.type != QtDebugMsg && line.text.contains(QLatin1String("refused")))
                lines << line.text;
        EXPECT_EQ(lines, QStringList{told});
        EXPECT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; })) << "wait: every box closed";
    }
}

// Rights asked together that all fail for one cause say it in one Logs line, not one each.
TEST_F(FailuresSaid, RightsThatFailTogetherAreOneLogsLine)
{
    const char* const reason = "the disk of node1 is full";
    QsmClient::Session* session = QsmClient::Session::instance();
    ASSERT_TRUE(session && session->aclManager() && session->user());
    live->addFault("ACLManager", "testRightForObjects", FaultKind::Fail, -1, 0, "::Ice::UnknownException", reason);
    live->addFault("ACLManager", "testRightForObject", FaultKind::Fail, -1, 0, "::Ice::UnknownException", reason);
    const std::shared_ptr<Strovex::ACLTarget> target = session->user();
    QList<QPair<std::shared_ptr<Strovex::ACLTarget>, QString>> tests;
    for (const char* right : {"quellin.entityentry.read", "quellin.entityentry.update", "quellin.entityentry.delete",
                              "quellin.topology.read"})
        tests.append({target, QString::fromLatin1(right)});
    MessageCapture logs;
    QObject context;
    bool answered = false;
    session->aclManager()->testEachRightAsync(tests, session->user(), &context, [&](const QList<bool>& granted) {
        EXPECT_EQ(granted, QList<bool>({false, false, false, false}));
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }, 20000)) << "wait: the answers";
    QStringList lines;
    for (const CapturedMessage& line : logs.messages())
        if (line.type != QtDebugMsg && line.text.contains(QLatin1String(reason)))
            lines << line.text;
    EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    live->resetFaults();
}

// A refusal's reason stands as the master wrote it, with no full stop of its own: the box
// and its Logs line (the same sentence) end it before the sentence that follows.
TEST_F(FailuresSaid, ARefusalsReasonEndsItsSentenceInTheBoxAndTheLogs)
{
    const char* const reason = "the disk of node1 is full";
    struct Refusal
    {
        const char* what;
        const char* servant;
        const char* operation;
        const char* type;
        std::function<QString(FailuresSaid&, ShownBoxes&)> act;
        QString told;
    };
    const Refusal refusals[] = {
        {"saving a topology", "topologyManager", "saveTopology", "::Qsm::SaveError",
         [](FailuresSaid& f, ShownBoxes& shown) {
             EXPECT_TRUE(f.trigger("action_Save_topology"));
             return firstBox(shown);
         },
         QStringLiteral("Could not save topology \"Small lab\": the disk of node1 is full.\n"
                        "Its changes stay open here, unsaved.")},
        {"changing a topology's rights", "topologyCatalog", "setACLsForCatalogItem", "::Qsm::RightError",
         changeScratchRights,
         QStringLiteral("The rights of \u201cFailure scratch\u201d were not changed: the disk of node1 is full.\n"
                        "Nothing was saved.")},
    };
    ASSERT_TRUE(labPc()) << "Small lab open";
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        live->resetFaults();
        live->addFault(r.servant, r.operation, FaultKind::Fail, 1, 0, r.type, reason);
        MessageCapture logs;
        ShownBoxes shown;
        EXPECT_EQ(r.act(*this, shown), r.told);
        QStringList lines;
        for (const CapturedMessage& line : logs.messages())
            if (line.type == QtCriticalMsg && line.text.contains(QLatin1String(reason)))
                lines << line.text;
        EXPECT_EQ(lines, QStringList{r.told});
        EXPECT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; })) << "wait: every box closed";
    }
}

// The user deletes a topology he has open: its view closes without a box of its own, and
// the deletion's own report says so, whether its save fails (the failure's box) or the
// deletion ends as asked (the catalog's result line).
TEST_F(FailuresSaid, DeletingATopologyOpenHereSaysItsViewClosedInItsReport)
{
    const QString closed = QStringLiteral("It was open here: its view was closed for the deletion.");
    ASSERT_TRUE(labPc()) << "the workspace";
    // As the window's login does: the workspace follows the master's unloads.
    ASSERT_TRUE(QMetaObject::invokeMethod(workspace, "_connectedSlot"));
    ASSERT_TRUE(scratch());
    const QUuid uuid = other.uuid(scratchName);
    for (const bool saveFails : {true, false}) {
        SCOPED_TRACE(saveFails ? "its save fails" : "deleted");
        live->resetFaults();
        QsmClient::TopologyEntry* entry = QsmClient::Session::instance()->topologyEntryCatalog()->topologyEntryByUUID(uuid);
        ASSERT_TRUE(entry);
        workspace->openTopology(entry);
        ASSERT_TRUE(waitFor([&] { return workspace->areaOf(uuid) != nullptr; }, 30000)) << "wait: the scratch open";
        std::unique_ptr<TopologyCatalogModel> model;
        std::unique_ptr<TopologyDialog> dialog;
        QAction* remove = catalogActionOnScratch(model, dialog, "deleteAction");
        ASSERT_TRUE(remove) << "the catalog's Delete on the scratch topology";
        if (saveFails)
            live->addFault("topologyManager", "saveTopology", FaultKind::Fail, 1, 0, "::Qsm::SaveError",
                           "the disk of node1 is full");
        ShownBoxes shown;
        TestSupport::ModalAnswer confirm(QStringLiteral("Delete topology"), [](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            return box && !box->button(QMessageBox::Ok) && TestSupport::findButton(box, QStringLiteral("Delete topology"));
        });
        ASSERT_TRUE(Qsv::Test::triggerAsUser(remove));
        ASSERT_TRUE(waitFor([&] { return confirm.answered(); })) << "wait: the question answered";
        auto* result = dialog->findChild<QLabel*>(QStringLiteral("deletionResult"));
        ASSERT_TRUE(result);
        QString report;
        if (saveFails) {
            report = firstBox(shown);
        } else {
            EXPECT_TRUE(waitFor([&] { return result->isVisible(); }, 30000)) << "wait: the result line";
            report = Qsv::Test::shownText(result);
        }
        EXPECT_TRUE(report.contains(closed)) << report.toStdString();
        EXPECT_FALSE(workspace->areaOf(uuid));
        for (const ShownBoxes::Box& box : shown.boxes)
            EXPECT_NE(box.title, QStringLiteral("Topology close")) << box.text.toStdString();
        if (!saveFails) {
            EXPECT_TRUE(shown.boxes.isEmpty());
            scratchId = 0;
        }
        EXPECT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; })) << "wait: every box closed";
    }
}
