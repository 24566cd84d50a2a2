/*
 * Two gtest fixtures, the second built on the first. The base logs in, fills the model from the
 * session's catalog, and gives helpers that search the model or read the log of calls. Test data
 * is made through a separate administrator client, and each id is noted so that TearDown can
 * remove it. The panel fixture shows the widget over that model, with two proxies between model
 * and tree, so an index found in the model must pass through view() before the tree can use it.
 */
#pragma once
// The fixtures of the entity catalog tests: a client logged in as the administrator on
// the live stand-in behind the real router, the catalog model over its catalog (model
// testers attached), and for the panel tests the panel in a dock of a shown window.

#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/core/entitycatalogmodel/linkedclonesfilterproxymodel.h"
#include "gui/shared/core/treemodel/treesortfilterproxymodel.h"
#include "gui/shared/resources.h"
#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/widgets/entitycatalogwidget/catalogiconsdelegate.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "gui/shared/widgets/lockable/lockable.h"

#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/entry/folder.h"
#include "libqsmclient/tests/catalogtestsupport.h"
#include "libqsmclient/tests/rightstestsupport.h"
#include "testsupport/messagecapture.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"

#include <QDockWidget>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QToolBar>
#include <QTreeView>

using namespace Qsv;
using QsmClient::EntityEntry;
using QsmClient::EntityEntryCatalog;
using QsmClient::FolderEntry;
using QsmClient::Session;
using StandinControl::FaultKind;
using TestSupport::waitFor;

// Has to stand at global scope, since the macro specializes a Qt template, and ahead of the
// qRegisterMetaType call in SetUp that relies on it.
Q_DECLARE_METATYPE(QsmClient::SynchronizationStatus)

namespace {

class CatalogGuiTest : public CorvanelTest::ClientSuite<CatalogGuiTest>
{
protected:
    void SetUp() override
    {
        ClientSuite::SetUp();
        // Registered at run time so that a QSignalSpy or a queued connection can carry arguments
        // of these types.
        qRegisterMetaType<QsmClient::SynchronizationStatus>();
        qRegisterMetaType<QsmClient::EntityEntry*>();
        qRegisterMetaType<QsmClient::FolderEntry*>();
        session = RightsTest::loadAdmin(*live);
        ASSERT_TRUE(session);
        catalog = session->entityEntryCatalog();
        ASSERT_TRUE(catalog);
        model = std::make_unique<EntityCatalogModel>();
        // The tester goes on before initModel, so the first filling is checked as well as later
        // changes.
        Qsv::Test::attachModelTester(model.get());
        model->initModel(catalog);
        // Taken last: passed to operations(), it leaves out the calls logged during login and
        // filling.
        since = live->lastSeq();
    }
    void TearDown() override
    {
        // The widget works on the model by raw pointer, so it goes first and the model only after
        // the logout. Faults are reset before the logout and the deletions, which an injected
        // fault could otherwise hit.
        widget.reset();
        window.reset();
        live->resetFaults();
        RightsTest::logout();
        model.reset();
        if (admin) {
            for (const long long id : madeEntries)
                adminCatalog()->deleteEntry(id);
            // Newest first, after the entries: with folder A made and then B inside it, B is
            // deleted before A, so no folder is asked to go while one made inside it remains.
            for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
                adminCatalog()->deleteFolder(*it);
        }
        ClientSuite::TearDown();
    }

    std::shared_ptr<Qsm::EntityCatalogPrx> adminCatalog()
    {
        return CatalogTest::adminMaster(*live, admin)->getEntityCatalog();
    }
    long long adminAddFolder(const QString& name, long long parent)
    {
        const long long id = CatalogTest::addFolder(adminCatalog(), name, parent);
        // An id of 0 is not noted for deletion, but it is still returned, so a test can check for
        // it.
        if (id)
            madeFolders << id;
        return id;
    }
    // A machine entry, as the catalog shows it with its picture.
    long long adminAddEntry(const QString& name, long long parent)
    {
        auto domain = std::make_shared<Qsm::DomainEntry>();
        domain->type = QStringLiteral("kvm");
        const long long id = CatalogTest::addEntry(adminCatalog(), name, parent, domain);
        if (id)
            madeEntries << id;
        return id;
    }

    // Column-0 index of the node named `name` (edit text), depth first.
    QModelIndex find(const QString& name, const QModelIndex& parent = QModelIndex()) const
    {
        // Looks at the model as it stands, without waiting. A node is compared before its
        // children, so a folder "x" holding an entry "x" yields the folder. No match gives an
        // invalid index.
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (index.data(Qt::EditRole).toString() == name)
                return index;
            const QModelIndex below = find(name, index);
            if (below.isValid())
                return below;
        }
        return {};
    }
    // Empty for a top-level node, whose parent index is invalid and holds no data.
    static QString parentName(const QModelIndex& index) { return index.parent().data(Qt::EditRole).toString(); }
    int countKind(int kind, const QModelIndex& parent = QModelIndex()) const
    {
        int n = 0;
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            // The comparison adds 0 or 1. A folder holding two entries gives 2 for the entries'
            // kind: 0 for the folder itself, 2 from the recursion. The node passed as parent is
            // not counted.
            n += index.data(TreeModelItem::InternalTypeRole).toInt() == kind;
            n += countKind(kind, index);
        }
        return n;
    }
    // Reads the catalog, not the model, so it can find an entry whatever the model shows. The
    // first match wins; null when there is none.
    EntityEntry* entryNamed(const QString& name) const
    {
        for (EntityEntry* entry : catalog->getEntities())
            if (entry->getShortName() == name)
                return entry;
        return nullptr;
    }
    QStringList operations(const std::string& object, long long after) const
    {
        QStringList result;
        for (const auto& call : live->calls(after))
            if (call.objectName == object)
                result << QString::fromStdString(call.operation);
        return result;
    }

    // Both are plain pointers that reconnectAsReader() replaces, so a copy kept from before that
    // call is out of date.
    Session* session = nullptr;
    EntityEntryCatalog* catalog = nullptr;
    std::unique_ptr<EntityCatalogModel> model;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<EntityCatalogWidget> widget;
    std::unique_ptr<LiveTest::Client> admin;
    QList<long long> madeFolders;
    QList<long long> madeEntries;
    long long since = 0;
};

class CatalogPanelTest : public CatalogGuiTest
{
protected:
    void SetUp() override
    {
        CatalogGuiTest::SetUp();
        // A failed ASSERT leaves only the base SetUp, so without this check the lines below could
        // run with no model.
        if (HasFatalFailure())
            return;
        window = std::make_unique<QMainWindow>();
        auto* dock = new QDockWidget(EntityCatalogWidget::title(), window.get());
        widget.reset(new EntityCatalogWidget(nullptr, model.get()));
        dock->setWidget(widget.get());
        window->addDockWidget(Qt::LeftDockWidgetArea, dock);
        window->resize(420, 640);
        window->show();
        widget->connected();
        // A second tester, on the outer proxy, covers the sorting and filtering that the one on
        // the source model does not see.
        Qsv::Test::attachModelTester(tree()->model());
        tree()->expandAll();
    }
    void TearDown() override
    {
        if (widget) {
            widget->setParent(nullptr); // the fixture owns it, not the dock
        }
        CatalogGuiTest::TearDown();
    }
    QTreeView* tree() const { return widget->findChild<QTreeView*>(QStringLiteral("catalogTreeView")); }
    // Null when no child has that object name; enabledActions() dereferences the result, so its
    // names must match the widget's.
    QAction* formAction(const char* name) const { return widget->findChild<QAction*>(QString::fromLatin1(name)); }
    QLineEdit* filterEdit() const { return widget->findChild<QLineEdit*>(QStringLiteral("catalogFilterEdit")); }
    QModelIndex view(const QString& name) const
    {
        // Goes from source to sort proxy to linked proxy, the order in which they are stacked; the
        // casts rely on exactly that stack. A row that either proxy filters out comes back
        // invalid.
        const QModelIndex source = find(name);
        auto* linked = static_cast<QSortFilterProxyModel*>(tree()->model());
        auto* sorted = static_cast<QSortFilterProxyModel*>(linked->sourceModel());
        return linked->mapFromSource(sorted->mapFromSource(source));
    }
    void select(const QModelIndexList& rows)
    {
        // Takes indexes of the tree's model, as view() returns them. Each row is its own range
        // because a range cannot span two parents. An empty list clears the selection.
        QItemSelection selection;
        for (const QModelIndex& row : rows)
            selection.select(row, row);
        tree()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The panel reconnected as `user` (made by the administrator), who reads entries and
    // folders and may do nothing else.
    bool reconnectAsReader(const QString& user, const QString& password)
    {
        widget->beginDisconnect();
        RightsTest::logout();
        // Called for its effect on admin, which is dereferenced next and may still be empty if no
        // test data was made.
        CatalogTest::adminMaster(*live, admin);
        if (!RightsTest::addUser(*admin, user, password,
                                 {QStringLiteral("quellin.entityentry.read"), QStringLiteral("quellin.folder.read")}))
            return false;
        session = RightsTest::loadSession(*live, user, password);
        if (!session)
            return false;
        // Same order as in SetUp: the model is filled before the panel is told it is connected.
        // The mark in since is not moved, so calls made by this login count as after it.
        catalog = session->entityEntryCatalog();
        model->initModel(catalog);
        widget->connected();
        tree()->expandAll();
        return true;
    }
    // The enabled actions, by text, in the panel's order.
    QStringList enabledActions() const
    {
        const QList<QAction*> actions = {formAction("action_Collapse_All"),
                                         formAction("action_Expand_All"),
                                         widget->addAction(),
                                         widget->renameAction(),
                                         widget->removeFromCategoryAction(),
                                         widget->deleteAction(),
                                         formAction("action_Properties"),
                                         widget->cloneAction(),
                                         widget->moveAction(),
                                         formAction("action_Show_linked_domains"),
                                         widget->exportAction(),
                                         widget->discardSaveStateAction(),
                                         widget->setCustomGraphicAction(),
                                         widget->rebaseAction(),
                                         formAction("listTopologiesAction"),
                                         formAction("action_Rights")};
        QStringList names;
        for (QAction* action : actions) {
            // What the selection asks for; rights may hold a lockable action disabled.
            auto* lockable = dynamic_cast<LockableQAction*>(action);
            // The && binds before the ?:, so only a locked action is judged by enabledToRestore().
            // One that the selection would enable but rights hold disabled is therefore listed;
            // all others go by isEnabled().
            if (lockable && lockable->isLocked() ? lockable->enabledToRestore() : action->isEnabled())
                names << action->text();
        }
        return names;
    }
};

} // namespace
