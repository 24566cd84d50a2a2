// Greyed controls say why: in the real main window over a logged-in session, on a real
// display against the live stand-in behind the real router, every disabled action and
// control of the window, the workspace, both catalogs, the capture dialog, the property
// dialog with its VLAN editor and the User Manager, in the states where they are off, has a
// tool tip that says why and what would turn it on, not only the action's name; the rights
// a user lacks are named as the User Manager names them, from the master's answer.
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/corvanel/tests/mainwindowsuite.h"
#include "gui/shared/graphicsitems/entitygraphics.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/capturejobdialog/capturejobdialog.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "gui/shared/widgets/entryproperties/vlanmodel.h"
#include "gui/shared/widgets/entryproperties/vlanpage.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "gui/shared/widgets/topologywidget/topologywidget.h"
#include "gui/shared/widgets/usermanager/usermanagertabs.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/topologyentrycatalog.h"
#include "libqsmclient/entity/domain.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/topologyentry.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "libqsmclient/session/session.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "libqsmclient/topology/topology.h"

#include "common/slice/entities/entity.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Qsv;
using namespace MainWindowTest;
using TestSupport::waitFor;

namespace {

// An action's or a tip's words without mnemonics, ellipses and case.
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    text.remove(QStringLiteral("..."));
    text.remove(QChar(0x2026));
    return text.trimmed().toLower();
}

// A tip that says why: a sentence, not empty and not the control's name.
bool saysWhy(const QString& tip, const QString& name)
{
    const QString trimmed = tip.trimmed();
    return !trimmed.isEmpty() && plain(trimmed) != plain(name) && trimmed.endsWith(QLatin1Char('.'));
}

QString named(const char* where, const QString& what, const QString& tip)
{
    return QStringLiteral("%1: \"%2\" says \"%3\"").arg(QLatin1String(where), what, tip);
}

// The greyed actions and controls under `root` whose tool tip does not say why. An action
// counts where some widget shows it; a tool button showing an action is the action's.
QStringList unexplained(QWidget* root, const char* where)
{
    QStringList found;
    QList<QAction*> actions = root->findChildren<QAction*>();
    actions += root->actions();
    QSet<QAction*> seen;
    for (QAction* action : qAsConst(actions)) {
        if (seen.contains(action))
            continue;
        seen.insert(action);
        if (action->isEnabled() || action->isSeparator() || action->menu() || !action->isVisible()
            || action->text().isEmpty() || action->associatedWidgets().isEmpty())
            continue;
        if (!saysWhy(action->toolTip(), action->text()))
            found << named(where, action->text(), action->toolTip());
    }
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget->isEnabled() || !widget->isVisibleTo(root))
            continue;
        // Greyed with its container: the container's own reason covers it.
        if (widget->parentWidget() && widget->parentWidget() != root && !widget->parentWidget()->isEnabled())
            continue;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        auto* box = qobject_cast<QComboBox*>(widget);
        if (!button && !box)
            continue;
        auto* tool = qobject_cast<QToolButton*>(widget);
        if ((tool && tool->defaultAction()) || qobject_cast<QTabBar*>(widget->parentWidget()))
            continue;
        const QString name = button ? button->text() : box->currentText();
        if (!saysWhy(widget->toolTip(), name))
            found << named(where, name.isEmpty() ? widget->objectName() : name, widget->toolTip());
    }
    return found;
}

// The greyed cells of a table whose tip does not say why.
QStringList unexplainedCells(QAbstractItemModel* model, const char* where)
{
    QStringList found;
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex cell = model->index(row, column);
            if (model->flags(cell) & Qt::ItemIsEnabled)
                continue;
            const QString tip = cell.data(Qt::ToolTipRole).toString();
            if (!saysWhy(tip, cell.data().toString()))
                found << named(where, QStringLiteral("cell %1,%2").arg(row).arg(column), tip);
        }
    }
    return found;
}

// No rights question of the session still waits for the master's answer.
bool rightsAnswered()
{
    QsmClient::LockableObjectManager* manager = QsmClient::LockableObjectManager::current();
    return manager && !manager->isAsking();
}

// A turn of the event loop, then the rights answered: a selection's test is queued first.
bool settled()
{
    QCoreApplication::processEvents();
    return rightsAnswered();
}

template<class T>
T* shownWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

class GreyedControls : public MainWindowSuite<GreyedControls>
{
protected:
    // Logs in as `user`; `atCatalog` runs in the topology catalog the login opens, which
    // it closes or loads from; the scenario ends once the catalog has gone and `until` holds.
    bool login(
        const QString& user, const QString& password, std::function<void(TopologyDialog*)> atCatalog,
        std::function<bool()> until = [] { return true; })
    {
        catalogCloser.stop();
        Script script;
        script.step(
            "login dialog", [&] { return dialogShown(); }, [&] { typeLogin(server(), user, password); });
        script.step(
            "catalog after the login, its rights answered", [] { return visibleCatalog() && settled(); },
            [&] { atCatalog(visibleCatalog()); });
        script.step(
            "catalog gone", [&] { return !visibleCatalog() && until(); }, [] {});
        return script.run() && waitFor([&] { return isConnected(); }, 60000);
    }

    TopologyWidget* workspace() const { return window->topologyWidget(); }

    // The entity catalog's row of `name`, selected as a click does.
    static bool selectInEntityCatalog(EntityCatalogWidget* catalog, const QString& name)
    {
        auto* tree = catalog->findChild<QTreeView*>(QStringLiteral("catalogTreeView"));
        if (!tree || !tree->model())
            return false;
        tree->expandAll();
        const QModelIndexList hits = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                          Qt::MatchExactly | Qt::MatchRecursive);
        if (hits.isEmpty())
            return false;
        tree->selectionModel()->select(hits.first(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tree->setCurrentIndex(hits.first());
        return true;
    }
};

// The names the entity catalog's tree shows, folders first.
QStringList listed(EntityCatalogWidget* catalog)
{
    QStringList names;
    auto* tree = catalog->findChild<QTreeView*>(QStringLiteral("catalogTreeView"));
    if (!tree || !tree->model())
        return names;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, parent);
            names << index.data().toString();
            walk(index);
        }
    };
    walk(QModelIndex());
    return names;
}

// What a control locked for a right the user lacks says: the right as the User Manager
// names it, and who gives it.
QString lacks(const char* right)
{
    return QStringLiteral("You do not have the right \"%1\"; an administrator can give it in the User Manager.")
        .arg(QLatin1String(right));
}

// Selects `name` in the open topology catalog as a click does.
void selectInTopologyCatalog(TopologyDialog* catalog, const QString& name)
{
    auto* list = catalog->findChild<QListView*>(QStringLiteral("listView"));
    const QModelIndexList hits = list->model()->match(list->model()->index(0, 0), Qt::EditRole, name, 1,
                                                      Qt::MatchExactly);
    ASSERT_EQ(hits.size(), 1) << name.toStdString();
    list->selectionModel()->select(hits.first(), QItemSelectionModel::ClearAndSelect);
}

} // namespace

// The administrator, who holds every right: what is off is off for the selection's sake,
// and says what the selection lacks.
TEST_F(GreyedControls, EveryGreyedControlSaysWhyItIsOffAndWhatTurnsItOn)
{
    QStringList found;
    const QString lab = QStringLiteral("Small lab");
    ASSERT_TRUE(login(
        live->server().adminName(), live->server().adminPassword(),
        [&](TopologyDialog* catalog) {
            found << unexplained(catalog, "topology catalog, nothing selected");
            selectInTopologyCatalog(catalog, lab);
            EXPECT_TRUE(waitFor([] { return settled(); })) << "wait: the rights of the selected topology";
            found << unexplained(catalog, "topology catalog, a topology not loaded");
            auto* unload = catalog->findChild<QAction*>(QStringLiteral("unloadAction"));
            EXPECT_EQ(unload->toolTip(), QStringLiteral("Small lab is not loaded: there is nothing to unload."));
            loadFromCatalog(catalog, lab);
        },
        [&] { return workspace()->currentArea() != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return workspace()->currentArea() != nullptr; }, 30000)) << "wait: Small lab opened";
    TopologyViewArea* area = workspace()->currentArea();
    ASSERT_TRUE(waitFor([&] { return !area->entityGraphics().isEmpty(); }, 60000)) << "wait: its machines drawn";
    ASSERT_TRUE(waitFor([] { return settled(); })) << "wait: the rights of the workspace";
    found << unexplained(window, "main window, nothing selected");

    // An undefined machine selected.
    QsmClient::GenericEntity* machine = nullptr;
    for (QsmClient::GenericEntity* entity : area->topology()->getEntities(false))
        if (qobject_cast<QsmClient::DomainEntity*>(entity) && entity->getStatus() == Qsm::Status::Undefined)
            machine = entity;
    ASSERT_TRUE(machine) << "no undefined machine in Small lab";
    area->scene()->clearSelection();
    area->entityGraphics().value(machine->getId())->setSelected(true);
    ASSERT_TRUE(waitFor([] { return settled(); })) << "wait: the rights of the selected machine";
    found << unexplained(window, "main window, an undefined machine selected");
    auto* start = workspace()->findChild<QAction*>(QStringLiteral("action_Start_entity"));
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(),
              QStringLiteral("%1 is not defined: define it on a node first (Define).").arg(machine->getShortName()));

    // The capture dialog of that machine, no job selected.
    {
        CaptureJobDialog capture(machine, window);
        capture.show();
        ASSERT_TRUE(waitFor([&] { return capture.liveViewProbed(); })) << "wait: the live view's probe";
        found << unexplained(&capture, "capture dialog, no job selected");
    }

    // The properties of an entry of the catalog (not being made), and a switch's VLANs.
    QsmClient::EntityEntryCatalog* entries = window->session()->entityEntryCatalog();
    const QsmClient::EntityEntry* domainEntry = machine->getEntry();
    ASSERT_TRUE(domainEntry);
    {
        QObject owner;
        EntryPropertiesDialog properties(domainEntry->duplicateCatalogItem(&owner), window, false, false);
        properties.show();
        ASSERT_TRUE(waitFor([&] { return properties.currentPage() != nullptr; })) << "wait: the first page";
        found << unexplained(&properties, "property dialog");
    }
    QsmClient::CatalogItem* switchEntry = nullptr;
    for (QsmClient::EntityEntry* entry : entries->getEntities())
        if (entry->getShortName() == QStringLiteral("core-switch"))
            switchEntry = entry;
    ASSERT_TRUE(switchEntry) << "no core-switch in the catalog";
    {
        QObject owner;
        EntryPropertiesDialog properties(switchEntry->duplicateCatalogItem(&owner), window, false, false);
        properties.show();
        ASSERT_TRUE(waitFor([&] { return properties.currentPage() != nullptr; })) << "wait: the first page";
        for (QToolButton* each : properties.pageList()->buttons())
            if (each->text() == QStringLiteral("VLAN"))
                each->click();
        ASSERT_TRUE(waitFor([&] { return qobject_cast<VlanPage*>(properties.currentPage()) != nullptr; }))
            << "wait: the VLAN page";
        auto* vlans = qobject_cast<VlanPage*>(properties.currentPage());
        found << unexplained(&properties, "VLAN editor");
        found << unexplainedCells(vlans->model(), "VLAN editor");
        const int zero = vlans->model()->getIDs().indexOf(0);
        ASSERT_GE(zero, 0);
        EXPECT_EQ(vlans->model()->index(zero, 3).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("VLAN 0 is the switch's default VLAN: it cannot be deleted."));
    }

    // The User Manager, nothing selected.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(windowAction(window, "actionUser_Manager")));
    auto* users = window->findChild<UserManagerTabs*>();
    ASSERT_TRUE(users && waitFor([&] { return users->isVisible(); }, 10000)) << "wait: the User Manager window";
    ASSERT_TRUE(waitFor([] { return settled(); })) << "wait: the rights of the User Manager";
    found << unexplained(users, "User Manager, nothing selected");
    users->close();

    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// A new user who may only read and open: the controls the master's answer locks name the
// right, as the User Manager shows it, and who can give it.
TEST_F(GreyedControls, ALockedControlNamesTheRightTheUserLacks)
{
    static const QString name = QStringLiteral("reader");
    static const QString password = QStringLiteral("Reader-test-password-4");
    static bool made = false;
    if (!made) {
        auto admin = RightsTest::adminClient(*live);
        made = RightsTest::addUser(*admin, name, password,
                                   {QStringLiteral("quellin.entityentry.read"),
                                    QStringLiteral("quellin.topologyentry.read"),
                                    QStringLiteral("quellin.topologyentry.use")})
            > 0;
        ASSERT_TRUE(made);
    }
    QStringList found;
    QString newTopologyTip;
    ASSERT_TRUE(login(name, password, [&](TopologyDialog* catalog) {
        auto* create = catalog->findChild<QPushButton*>(QStringLiteral("newTopoButton"));
        EXPECT_FALSE(create->isEnabled());
        newTopologyTip = create->toolTip();
        found << unexplained(catalog, "topology catalog of a reader");
        catalog->reject();
    }));
    EXPECT_EQ(newTopologyTip, lacks("Create new topology"));
    ASSERT_TRUE(waitFor([] { return settled(); })) << "wait: the reader's rights";
    EXPECT_EQ(window->createEntityAction()->toolTip(), lacks("Create new entity"));
    EXPECT_EQ(window->topologyGatesAction()->toolTip(), lacks("Manage topology gates"));

    found << unexplained(window, "main window of a reader");
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// The operator, who may not move entities in or out of the platform: Export, with an
// entity selected, names that right from the master's answer.
TEST_F(GreyedControls, ExportNamesTheRightTheOperatorLacks)
{
    ASSERT_TRUE(login(live->server().operatorName(), live->server().operatorPassword(),
                      [](TopologyDialog* catalog) { catalog->reject(); }));
    ASSERT_TRUE(waitFor([] { return settled(); })) << "wait: the operator's rights";
    QStringList found;
    auto* catalog = window->findChild<EntityCatalogWidget*>();
    ASSERT_TRUE(catalog);
    QString entity;
    for (QsmClient::EntityEntry* entry : window->session()->entityEntryCatalog()->getEntities())
        if (entry->getShortName() == QStringLiteral("debian-server"))
            entity = entry->getShortName();
    ASSERT_FALSE(entity.isEmpty());
    ASSERT_TRUE(waitFor([&] { return selectInEntityCatalog(catalog, entity); }))
        << "wait: the entity listed; the catalog shows " << listed(catalog).join(QStringLiteral(", ")).toStdString();
    ASSERT_TRUE(waitFor([] { return settled(); })) << "wait: the rights of the selected entity";
    QAction* exportAction = catalog->exportAction();
    EXPECT_FALSE(exportAction->isEnabled());
    EXPECT_EQ(exportAction->toolTip(), lacks("Import/export entity"));
    found << unexplained(window, "main window of the operator, an entity selected");
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
