// The entity catalog tree, its drag formats and drops, and the catalog panel, over the
// live stand-in behind the real router: the tree follows what another client changes,
// edits and drops go to the master as copies, and the panel enables its actions from
// the selection. Model testers stay attached throughout.

#include "common/helpers/rightslist.h"
#include "gui/shared/tests/support/catalogpanel.h"
#include "gui/shared/tests/support/guitest.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "testsupport/messagecapture.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// ---- The tree ----

TEST_F(CatalogGuiTest, TheSeededTreeHangsUnderTheAccountFolderWithItsPictures)
{
    // Asserted rather than expected because the checks below read from row 0. The account folder
    // is the single top-level row, and folders and entries are looked for beneath it.
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex account = model->index(0, 0);
    EXPECT_EQ(account.data().toString(), session->userName() + QLatin1Char('@') + session->getMasterName());
    EXPECT_EQ(account.data(TreeModelItem::InternalTypeRole).toInt(), AccountFolderNode);
    // Compared as a whole set, so an extra flag fails too: the account row takes drops, but it can
    // be neither dragged nor renamed.
    EXPECT_EQ(account.flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
    // The account row has its own node type, AccountFolderNode, so it does not add to this count
    // and the number can be compared directly with the catalog's folders.
    EXPECT_EQ(countKind(FolderNode), catalog->getFolders().size());
    EXPECT_EQ(countKind(EntityNode), catalog->getEntities().size());
    EXPECT_EQ(parentName(find(QStringLiteral("debian-server"))), QStringLiteral("Servers"));
    EXPECT_EQ(parentName(find(QStringLiteral("Servers"))), QStringLiteral("Machines"));
    EXPECT_EQ(find(QStringLiteral("Servers")).data(EntryItem::IdRole).toLongLong(),
              catalog->folderById(find(QStringLiteral("Servers")).data(EntryItem::IdRole).toLongLong())->getID());

    // Sorted as the panel sorts: folders first, then entries, without regard to case.
    TreeSortFilterProxyModel sorted;
    // The sort role matters here. By display text without regard to case, "debian-template" would
    // come before "Desktops", since b sorts before s; the expected order has both folders first,
    // so the sort value has to carry the kind of row as well as its name.
    sorted.setSortCaseSensitivity(Qt::CaseInsensitive);
    sorted.setSortRole(TreeModelItem::InternalSortValueRole);
    sorted.setSourceModel(model.get());
    sorted.sort(0);
    const QModelIndex machines = sorted.mapFromSource(find(QStringLiteral("Machines")));
    QStringList children;
    // The edit role gives the bare name, while the display text can carry a state suffix such as a
    // clone percentage.
    for (int row = 0; row < sorted.rowCount(machines); ++row)
        children << sorted.index(row, 0, machines).data(Qt::EditRole).toString();
    EXPECT_EQ(children,
              (QStringList{QStringLiteral("Desktops"), QStringLiteral("Servers"), QStringLiteral("debian-template")}));

    // Pictures: the seeded custom graphic at 64 x 64, drawn off the GUI thread (the class
    // picture until then, and the row's picture changes once it is drawn); the template
    // with its overlay.
    EntityEntry* router = entryNamed(QStringLiteral("router"));
    ASSERT_TRUE(router);
    // Taken before the caches are cleared and kept as an image, because QPixmap has no comparison
    // of its own and the pixel contents are what the checks below compare.
    const QImage domain = Resources::getClassNamePixmap(QStringLiteral("::Qsm::DomainEntry"), false).toImage();
    Resources::clearCaches(); // drawn afresh, whatever asked for it before
    // The spy has to be connected before the first request for the picture, since that request
    // starts the drawing and the change might otherwise be announced unseen.
    QSignalSpy pictures(model.get(), &QAbstractItemModel::dataChanged);
    EXPECT_EQ(Resources::getEntryPixmap(router).toImage(), domain) << "the custom graphic was drawn on the GUI thread";
    const QModelIndex routerIndex = find(QStringLiteral("router"));
    ASSERT_TRUE(waitFor(
        [&] {
            // Looks for a change that begins at the router's row and names the decoration role. A
            // signal with an empty role list, which in Qt means that anything may have changed,
            // does not count here.
            for (const QList<QVariant>& change : pictures)
                if (change.at(0).toModelIndex() == routerIndex
                    && change.at(2).value<QVector<int>>().contains(Qt::DecorationRole))
                    return true;
            return false;
        },
        60000))
        << "the router's picture never changed";
    // The same call that returned the class picture above now returns the drawn graphic, so a
    // caller has to ask again after the change signal and not keep the first result.
    const QPixmap custom = Resources::getEntryPixmap(router);
    EXPECT_EQ(custom.size(), QSize(64, 64));
    EXPECT_NE(custom.toImage(), domain);
    EntityEntry* templ = entryNamed(QStringLiteral("debian-template"));
    EXPECT_EQ(Resources::getEntryPixmap(templ).toImage(),
              Resources::getClassNamePixmap(QStringLiteral("::Qsm::DomainEntry"), true).toImage());
    EXPECT_FALSE(qvariant_cast<QIcon>(find(QStringLiteral("router")).data(Qt::DecorationRole)).isNull());
}

// A custom graphic that cannot be drawn shows the class picture; it is said once, not
// decoded and logged again at every repaint of the row.
TEST_F(CatalogGuiTest, AnUndrawableCustomGraphicIsSaidOnceAndTheClassPictureShows)
{
    EntityEntry* server = entryNamed(QStringLiteral("debian-server"));
    ASSERT_TRUE(server);
    const QImage domain = Resources::getClassNamePixmap(QStringLiteral("::Qsm::DomainEntry"), false).toImage();
    const QString warning = QStringLiteral("Cannot render custom icon for %1").arg(server->getShortName());
    // Two different ways to fail: the first has a PNG signature followed by bytes that are no
    // image, the second is well-formed SVG with a width and height of 0, which leaves nothing to
    // draw.
    const struct
    {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"unreadable.png", QByteArray("\x89PNG\r\n\x1a\n not a picture")},
        {"empty.svg", QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\"/>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = QString::fromLatin1(c.name);
        // The bytes are written to the cache path that belongs to the key before the key is set on
        // the entry, so the first request for the picture already finds them there.
        const QString path = QsmClient::ResourceManager::cachedFilePath(key);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.data);
        // Closed before the first request, so that buffered bytes are on disk when the picture is
        // read.
        file.close();
        server->setCustomGraphic(key);
        // Created inside the loop, so the count of 1 belongs to this case alone. Three requests
        // follow and the count is read directly after them: 3 would mean a warning per repaint, 0
        // a silent failure.
        MessageCapture capture;
        for (int repaint = 0; repaint < 3; ++repaint)
            EXPECT_EQ(Resources::getEntryPixmap(server).toImage(), domain) << "repaint " << repaint;
        EXPECT_EQ(capture.texts(QtWarningMsg).count(warning), 1)
            << capture.texts(QtWarningMsg).join('\n').toStdString();
        QFile::remove(path);
    }
}

// Changes are made through the other client's connection and nothing here touches the model
// directly, so each step waits until the tree shows the result. The spies then tell which kind of
// row signal was used, which decides whether views keep their selection and expansion.
TEST_F(CatalogGuiTest, TheTreeFollowsWhatAnotherClientChanges)
{
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    // Parent 0 stands for the catalog's root; in the tree such a folder appears under the account
    // row, as checked for "Live B" below.
    const long long a = adminAddFolder(QStringLiteral("Live A"), 0);
    const long long b = adminAddFolder(QStringLiteral("Live B"), 0);
    const long long entry = adminAddEntry(QStringLiteral("live-entry"), a);
    ASSERT_TRUE(a && b && entry);
    // Three pushes, each answered on its own: the rows asserted on are all there.
    ASSERT_TRUE(waitFor([&] {
        return find(QStringLiteral("live-entry")).isValid() && find(QStringLiteral("Live B")).isValid();
    }));
    EXPECT_EQ(parentName(find(QStringLiteral("live-entry"))), QStringLiteral("Live A"));
    EXPECT_EQ(parentName(find(QStringLiteral("Live B"))), model->index(0, 0).data().toString());

    // A folder move: one removal and one insertion, the subtree going along.
    inserted.clear();
    // Both spies already hold the insertions from the set-up, so they are emptied right before the
    // move to make the counts below those of the move alone.
    removed.clear();
    // The other client fetches the folder as a value, changes the parent and sends the whole value
    // back. The tree under test is not told here; it has to learn of it from the master.
    auto folder = adminCatalog()->getFolder(a);
    folder->parentID = b;
    ASSERT_TRUE(adminCatalog()->updateFolder(folder));
    ASSERT_TRUE(waitFor([&] { return parentName(find(QStringLiteral("Live A"))) == QStringLiteral("Live B"); }));
    // "Live A" contains "live-entry", yet one signal of each kind is expected: a removal or
    // insertion per node would give 2. Folders are taken out and put back and not moved, so
    // indexes into the subtree must be looked up again afterwards.
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(moved.size(), 0);
    EXPECT_EQ(parentName(find(QStringLiteral("live-entry"))), QStringLiteral("Live A"));

    // A rename: one change of the entry's row.
    changed.clear();
    // This value is kept for the move further down. It then still carries the new short name, so
    // that second update changes the parent and does not undo the rename.
    auto value = std::dynamic_pointer_cast<Qsm::EntityEntry>(adminCatalog()->getEntityEntry(entry));
    value->shortName = QStringLiteral("renamed-entry");
    ASSERT_TRUE(adminCatalog()->updateEntry(value));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("renamed-entry")).isValid(); }));
    // Looked up after the wait, and compared below with the indexes stored in the signals. That
    // works because the rename leaves the row where it is.
    const QModelIndex renamed = find(QStringLiteral("renamed-entry"));
    int rowChanges = 0;
    // Signals that begin at other rows are passed over, so unrelated updates do not disturb the
    // count. For the renamed row the range must run from column 0 to column 4, or cells in the
    // later columns would keep showing old data.
    for (const QList<QVariant>& signal : qAsConst(changed)) {
        const QModelIndex first = signal.at(0).toModelIndex();
        const QModelIndex last = signal.at(1).toModelIndex();
        if (first == renamed) {
            ++rowChanges;
            EXPECT_EQ(last, renamed.sibling(renamed.row(), 4));
        }
    }
    EXPECT_EQ(rowChanges, 1);

    // An entry moved to another folder: one row move.
    value->parentID = b;
    ASSERT_TRUE(adminCatalog()->updateEntry(value));
    ASSERT_TRUE(waitFor([&] { return parentName(find(QStringLiteral("renamed-entry"))) == QStringLiteral("Live B"); }));
    // The spy has counted since the start of the test and was still at 0 after the folder's move,
    // so this 1 belongs to the entry. Unlike a removal and insertion, a row move keeps persistent
    // indexes, and with them a selection, alive.
    EXPECT_EQ(moved.size(), 1);

    // Removals: the entry, then the folders; the tree forgets their subtree.
    QSignalSpy entityDone(model.get(), &EntityCatalogModel::entityDeleteTerminated);
    QSignalSpy folderDone(model.get(), &EntityCatalogModel::folderDeleteTerminated);
    ASSERT_TRUE(adminCatalog()->deleteEntry(entry));
    // The id is taken off the list of made entries because it no longer exists at the master; the
    // same is done for the folder below.
    madeEntries.removeAll(entry);
    ASSERT_TRUE(waitFor([&] { return entityDone.size() == 1; }));
    EXPECT_FALSE(find(QStringLiteral("renamed-entry")).isValid());
    // "Live A" is empty by now: its entry was moved to "Live B" and then deleted.
    ASSERT_TRUE(adminCatalog()->deleteFolder(a));
    madeFolders.removeAll(a);
    ASSERT_TRUE(waitFor([&] { return folderDone.size() == 1; }));
    EXPECT_FALSE(find(QStringLiteral("Live A")).isValid());
    // The lookup by id is checked as well as the rows, since an id left behind there would lead to
    // an item that is no longer in the tree.
    EXPECT_EQ(model->folderByID(a), nullptr);
    EXPECT_EQ(countKind(FolderNode), catalog->getFolders().size());
}

// A lies under B and B under A, so walking up the parents goes B, A, B and so on without reaching
// the root. The model has to notice this, or the walk would not end; it drops both folders, as
// neither has a path to the root.
TEST_F(CatalogGuiTest, AFolderPushedUnderItsOwnSubfolderLeavesTheTreeWithoutHanging)
{
    const long long a = adminAddFolder(QStringLiteral("Loop A"), 0);
    const long long b = adminAddFolder(QStringLiteral("Loop B"), a);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("Loop B")).isValid(); }));
    // The client's cache takes what the master says; the master here says A lies under B.
    FolderEntry* cached = catalog->folderById(a);
    ASSERT_TRUE(cached);
    // The cached data is changed in place and the signal emitted by hand. The emission runs the
    // model's handler before it returns, which is why the checks follow without a wait.
    cached->folderEntry()->parentID = b;
    Q_EMIT catalog->folderUpdated(cached);
    EXPECT_FALSE(find(QStringLiteral("Loop A")).isValid());
    EXPECT_FALSE(find(QStringLiteral("Loop B")).isValid());
    EXPECT_EQ(model->folderByID(a), nullptr);
    EXPECT_EQ(model->folderByID(b), nullptr);
    // Mended: it comes back with its parent.
    cached->folderEntry()->parentID = 0;
    Q_EMIT catalog->folderUpdated(cached);
    EXPECT_EQ(parentName(find(QStringLiteral("Loop B"))), QStringLiteral("Loop A"));
}

// An accepted edit becomes a request and leaves the row as it was until the master confirms it.
// Refused edits must not cause any traffic, so the master's call log is checked as well as the
// return values.
TEST_F(CatalogGuiTest, EditsAreCheckedOnACopyAndSentOnce)
{
    const QModelIndex archive = find(QStringLiteral("Archive"));
    ASSERT_TRUE(archive.isValid());
    QSignalSpy transactions(model.get(), &EntityCatalogModel::beginTransaction);
    // The position in the master's call log before the edit. Passing it to operations() limits the
    // list to later calls, so earlier set-up traffic is not counted; the other tests use the same
    // pattern.
    const long long seq = live->lastSeq();
    // True means that the request was sent, not that the name has changed.
    EXPECT_TRUE(model->setData(archive, QStringLiteral("Archive 2"), Qt::EditRole));
    EXPECT_EQ(archive.data().toString(), QStringLiteral("Archive")); // until the master answers
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("Archive 2")).isValid(); }));
    EXPECT_EQ(operations("entityCatalog", seq).count(QStringLiteral("updateFolder")), 1);
    EXPECT_EQ(transactions.size(), 1);

    const long long after = live->lastSeq();
    const QModelIndex renamed = find(QStringLiteral("Archive 2"));
    // Five refusals, each for one reason: the name is unchanged, the name is empty, the cell is in
    // column 4 and not the name column, the role is not the edit role, and the row is the account
    // folder.
    EXPECT_FALSE(model->setData(renamed, QStringLiteral("Archive 2"), Qt::EditRole));
    EXPECT_FALSE(model->setData(renamed, QString(), Qt::EditRole));
    EXPECT_FALSE(model->setData(renamed.sibling(renamed.row(), 4), QStringLiteral("x"), Qt::EditRole));
    EXPECT_FALSE(model->setData(renamed, QStringLiteral("Other"), Qt::DisplayRole));
    EXPECT_FALSE(model->setData(model->index(0, 0), QStringLiteral("Other"), Qt::EditRole));
    EXPECT_TRUE(operations("entityCatalog", after).filter(QStringLiteral("update")).isEmpty());

    // Puts the seeded name back, under which other tests here look the folder up. The wait lets
    // the update finish before the test ends.
    EXPECT_TRUE(model->setData(renamed, QStringLiteral("Archive"), Qt::EditRole));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("Archive")).isValid(); }));
}

// The state is set straight on the cached entry and read back through one index. That index stays
// usable throughout because no rows are added or removed.
TEST_F(CatalogGuiTest, StateTextsTooltipsAndFlagsFollowTheEntry)
{
    EntityEntry* entry = entryNamed(QStringLiteral("debian-server"));
    ASSERT_TRUE(entry);
    const QModelIndex index = find(QStringLiteral("debian-server"));
    auto text = [&] { return index.data(Qt::DisplayRole).toString(); };

    entry->setIsCloning(true);
    // The percentage is cut off, not rounded: 0.427 is 42.7 percent and shows as 42, where
    // rounding would give 43.
    entry->setCloneProgress(0.427);
    EXPECT_EQ(text(), QStringLiteral("debian-server (42 %)"));
    // The sort value is a prefix followed by the displayed text, so a state suffix takes part in
    // the sorting.
    EXPECT_EQ(index.data(TreeModelItem::InternalSortValueRole).toString(), QStringLiteral("200debian-server (42 %)"));
    entry->setLocked(true);
    entry->setLockType(static_cast<Qsm::LockType>(5));
    EXPECT_EQ(text(), QStringLiteral("debian-server (42 %)")); // cloning wins over a lock
    entry->setIsCloning(false);
    // The first three lock types add a text of their own, while type 2 locks without one. The edit
    // role keeps the bare name in each case, so an editor opened on the row would not pick up the
    // suffix and send it as part of the name.
    const struct
    {
        int lockType;
        const char* text;
    } locks[] = {{5, "debian-server (Creating ...)"},
                 {6, "debian-server (Moving ...)"},
                 {3, "debian-server (Exporting ...)"},
                 {2, "debian-server"}};
    for (const auto& lock : locks) {
        entry->setLockType(static_cast<Qsm::LockType>(lock.lockType));
        EXPECT_EQ(text(), QString::fromLatin1(lock.text)) << lock.lockType;
        EXPECT_EQ(index.data(Qt::EditRole).toString(), QStringLiteral("debian-server"));
    }
    // The loop leaves the entry locked with type 2. A lock takes away renaming but not dragging,
    // unlike the UUID conflict below, which takes both.
    EXPECT_EQ(index.flags() & Qt::ItemIsEditable, Qt::ItemFlags());
    EXPECT_TRUE(index.flags() & Qt::ItemIsDragEnabled);
    entry->setLocked(false);

    // A UUID conflict: unknown picture, a problem line, no editing or dragging of its name.
    entry->entityEntry()->status = Qsm::EntityEntryStatus::EntryStatusUuidConflict;
    EXPECT_TRUE(index.data(Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("\n<br/><b>Problem:&nbsp;</b><i>There is an UUID conflict</i>")));
    EXPECT_EQ(index.data(EntityItem::EntryStatusRole).toInt(), 1);
    EXPECT_EQ(index.flags() & (Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled), Qt::ItemFlags());
    // The restriction applies per column: with the same conflict in place, the cell in column 1
    // can still be edited.
    EXPECT_TRUE(index.sibling(index.row(), 1).flags() & Qt::ItemIsEditable);
    EXPECT_EQ(qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).pixmap(16).toImage(),
              QIcon(getCachedPixmap(ICON_UNKNOWN_CATALOGITEM)).pixmap(16).toImage());
    entry->entityEntry()->status = Qsm::EntityEntryStatus::EntryStatusOk;

    // Names from other users are escaped in the tooltip.
    auto renamedCopy = std::dynamic_pointer_cast<Qsm::EntityEntry>(entry->entityEntry()->ice_clone());
    entry->entityEntry()->longName = QStringLiteral("<b>x</b> & y");
    // The tooltip is rich text, so an unescaped name would be shown as markup. "<b>x</b> & y" must
    // come out as "&lt;b&gt;x&lt;/b&gt; &amp; y", while the model's own tags around it stay tags.
    EXPECT_TRUE(index.data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("<b>Name:&nbsp;</b><i>&lt;b&gt;x&lt;/b&gt; &amp; y</i>")));
    entry->entityEntry()->longName = renamedCopy->longName;
    EXPECT_FALSE(index.data(EntityItem::EntityStatusRole).isValid());
    // toUuid() also gives a null UUID for an unset value, so this accepts either an absent base or
    // a null one.
    EXPECT_TRUE(index.data(EntityItem::BaseUuidRole).toUuid().isNull());
}

// The rows have to go before the catalog's entries are destroyed, so that no row is left that
// could still refer to a freed one. A later login then needs an explicit initModel() with the new
// session's catalog.
TEST_F(CatalogGuiTest, ADisconnectEmptiesTheTreeBeforeTheEntriesGoAndALoginRebuildsIt)
{
    const int folders = countKind(FolderNode);
    // Starts at -1 to tell "the folder was not destroyed" from "the tree was empty by then": the
    // first leaves -1, the second gives 0.
    int rowsWhenFreed = -1;
    FolderEntry* any = catalog->getFolders().begin().value();
    // The handler runs while the folder is being destroyed and records the row count at that very
    // moment; a check after logout() alone could not tell which came first. With the model as
    // context, the connection ends with the model.
    QObject::connect(any, &QObject::destroyed, model.get(), [&] { rowsWhenFreed = model->rowCount(); });
    RightsTest::logout();
    EXPECT_EQ(rowsWhenFreed, 0);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->catalog(), nullptr);

    // The fixture's session and catalog pointers are replaced, since the old ones belong to the
    // session that has just ended.
    session = RightsTest::loadAdmin(*live);
    ASSERT_TRUE(session);
    catalog = session->entityEntryCatalog();
    // Connected before initModel(), which reports the load before it returns: the count is already
    // 1 on the next line, without a wait.
    QSignalSpy loaded(model.get(), &EntityCatalogModel::catalogLoaded);
    model->initModel(catalog);
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(countKind(FolderNode), folders);
    model->initModel(catalog); // the same catalog again: nothing
    EXPECT_EQ(loaded.size(), 1);
}

// ---- Drag formats and drops ----

TEST_F(CatalogGuiTest, DragPayloadsAreByteExact)
{
    // A record takes 25 bytes: the five values in the initializer's order as 4, 8, 8, 4 and 1
    // bytes, high byte first. So 42 appears as 2a at the end of the first 8-byte field, 1234 as
    // 04d2, 17 as 11, and the flag as 00 or 01.
    struct Case
    {
        CatalogDragRecord record;
        const char* hex;
    } cases[] = {
        {{2, 42, 7, 5, false},
         "00000002000000000000002a0000000000000007000000050"
         "0"},
        {{3, 1234, 0, 17, true},
         "0000000300000000000004d20000000000000000000000110"
         "1"},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = EntityCatalogModel::encodeRecords({c.record});
        // The bytes are compared with fixed text as well as being decoded again, because a round
        // trip alone would still pass if encoder and decoder changed together.
        EXPECT_EQ(bytes.toHex(), QByteArray(c.hex));
        QList<CatalogDragRecord> back;
        ASSERT_TRUE(EntityCatalogModel::decodeRecords(bytes, &back));
        ASSERT_EQ(back.size(), 1);
        EXPECT_EQ(back[0].sourceID, c.record.sourceID);
        EXPECT_EQ(back[0].canDragToTopology, c.record.canDragToTopology);
    }
    QList<CatalogDragRecord> none;
    // One byte short of a 25-byte record. A cut-off payload must be refused as a whole and not be
    // read as a record with a missing flag.
    EXPECT_FALSE(EntityCatalogModel::decodeRecords(QByteArray(24, '\0'), &none));

    const QModelIndex servers = find(QStringLiteral("Servers"));
    const QModelIndex machines = find(QStringLiteral("Machines"));
    const QModelIndex hub = find(QStringLiteral("hub"));
    const QModelIndex ap = find(QStringLiteral("office-ap"));
    std::unique_ptr<QMimeData> one(model->mimeData({servers}));
    // Exactly one format is offered, and its name tells the receiver what kind of records to
    // expect.
    ASSERT_EQ(one->formats(), QStringList{EntityCatalogModel::MimeCategory});
    QList<CatalogDragRecord> records;
    ASSERT_TRUE(EntityCatalogModel::decodeRecords(one->data(EntityCatalogModel::MimeCategory), &records));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].itemType, FolderNode);
    EXPECT_EQ(records[0].sourceID, servers.data(EntryItem::IdRole).toLongLong());
    EXPECT_EQ(records[0].sourceParentID, machines.data(EntryItem::IdRole).toLongLong());
    // The internal id ties the record to this model's own row. The drop test below alters it to
    // show that a payload with unknown ids is refused.
    EXPECT_EQ(records[0].itemInternalID, servers.data(TreeModelItem::InternalIdRole).toInt());
    EXPECT_FALSE(records[0].canDragToTopology);

    // The format follows from how many valid rows there are and of which kinds, not from their
    // order: folder with entry and entry with folder both give the mixed one. An invalid index is
    // skipped, so together with "hub" it counts as a single entry.
    const struct
    {
        QModelIndexList indexes;
        QString type;
        int records;
    } kinds[] = {
        {{hub, ap}, EntityCatalogModel::MimeEntrySelection, 2},
        {{servers, machines}, EntityCatalogModel::MimeCategorySelection, 2},
        {{servers, hub}, EntityCatalogModel::MimeMixedSelection, 2},
        {{hub, servers}, EntityCatalogModel::MimeMixedSelection, 2},
        {{QModelIndex(), hub}, EntityCatalogModel::MimeEntry, 1},
    };
    for (const auto& kind : kinds) {
        std::unique_ptr<QMimeData> data(model->mimeData(kind.indexes));
        ASSERT_EQ(data->formats(), QStringList{kind.type});
        // The size shows that no header or padding is added around the records: two of them take
        // exactly 50 bytes.
        EXPECT_EQ(data->data(kind.type).size(), kind.records * 25) << kind.type.toStdString();
    }
    // With nothing valid to drag there is still an object, just without formats, so the caller
    // owns and frees it as usual.
    std::unique_ptr<QMimeData> nothing(model->mimeData({QModelIndex()}));
    EXPECT_TRUE(nothing->formats().isEmpty());
    // The administrator may instantiate every entry. The right is asked without a wait:
    // with the master holding the answer the payload is there at once and refuses a
    // topology; the answer, once it comes, lets the drag land.
    const auto landsOnATopology = [](const QMimeData& data) {
        QList<CatalogDragRecord> read;
        return EntityCatalogModel::decodeRecords(data.data(EntityCatalogModel::MimeEntrySelection), &read)
            && std::all_of(read.cbegin(), read.cend(), [](const CatalogDragRecord& r) { return r.canDragToTopology; });
    };
    const long long asked = live->lastSeq();
    // Every rights call held: the panel's own may go meanwhile.
    live->addFault("ACLManager", "", StandinControl::FaultKind::Delay, -1, -1);
    std::unique_ptr<QMimeData> entries(model->mimeData({hub, ap}));
    EXPECT_FALSE(landsOnATopology(*entries)) << "granted before the master answered";
    // Counts calls to the rights manager whatever their operation, since all that matters here is
    // that a question has reached the master while its answer is held back.
    const auto aclCalls = [&] {
        int count = 0;
        for (const auto& call : live->calls(asked))
            count += call.objectName == "ACLManager";
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return aclCalls() >= 1; }, 10000)) << "wait: the rights test at the master";
    // Checked a second time, because now the question has demonstrably arrived: being asked must
    // not be taken for being granted.
    EXPECT_FALSE(landsOnATopology(*entries));
    // Lifting the fault lets the answer through. The payload made before it is the one that has to
    // change; no new mimeData() call is made.
    live->resetFaults();
    EXPECT_TRUE(waitFor([&] { return landsOnATopology(*entries); }, 10000)) << "wait: the master's grant";
}

// The payload holds an entry at the root and a folder with a sub-folder. It is judged as a whole,
// so one record that may not go to the target refuses the entry along with it. The tree itself
// changes when the master confirms the moves.
TEST_F(CatalogGuiTest, DropsRequestFolderMovesThenEntryMovesAndRefuseWhatCannotBeOurs)
{
    const long long target = adminAddFolder(QStringLiteral("Drop target"), 0);
    const long long dragged = adminAddFolder(QStringLiteral("Drop folder"), 0);
    const long long inner = adminAddFolder(QStringLiteral("Drop inner"), dragged);
    const long long entry = adminAddEntry(QStringLiteral("drop-entry"), 0);
    ASSERT_TRUE(target && dragged && inner && entry);
    ASSERT_TRUE(waitFor(
        [&] { return find(QStringLiteral("drop-entry")).isValid() && find(QStringLiteral("Drop inner")).isValid(); }));
    const QModelIndex targetIndex = find(QStringLiteral("Drop target"));
    std::unique_ptr<QMimeData> payload(
        model->mimeData({find(QStringLiteral("drop-entry")), find(QStringLiteral("Drop folder"))}));

    // Refused, with nothing requested: a copy, a column past 0, an entry as target, the
    // folder into its own sub-folder, and a payload whose internal ids are not ours.
    long long seq = live->lastSeq();
    // The first four refusals each change one thing against the drop that is accepted below: the
    // action, the column or the target. Row -1 means that the drop is on the target itself and not
    // between two of its children.
    EXPECT_FALSE(model->dropMimeData(payload.get(), Qt::CopyAction, -1, 0, targetIndex));
    EXPECT_FALSE(model->dropMimeData(payload.get(), Qt::MoveAction, -1, 1, targetIndex));
    EXPECT_FALSE(model->dropMimeData(payload.get(), Qt::MoveAction, -1, 0, find(QStringLiteral("hub"))));
    // Accepting this would put "Drop folder" under its own child and create the kind of loop that
    // the folder test above shows being thrown out of the tree.
    EXPECT_FALSE(model->dropMimeData(payload.get(), Qt::MoveAction, -1, 0, find(QStringLiteral("Drop inner"))));
    EXPECT_FALSE(model->dropMimeData(payload.get(), Qt::MoveAction, -1, 0, find(QStringLiteral("Drop folder"))));
    QList<CatalogDragRecord> forged;
    ASSERT_TRUE(EntityCatalogModel::decodeRecords(payload->data(EntityCatalogModel::MimeMixedSelection), &forged));
    // Only the internal ids are altered; kind and catalog ids stay true. The refusal below
    // therefore rests on the internal ids alone.
    for (CatalogDragRecord& record : forged)
        record.itemInternalID += 100000;
    QMimeData foreign;
    foreign.setData(EntityCatalogModel::MimeMixedSelection, EntityCatalogModel::encodeRecords(forged));
    EXPECT_FALSE(model->dropMimeData(&foreign, Qt::MoveAction, -1, 0, targetIndex));
    // The check and the ignored action both answer true, yet neither may send anything; the log is
    // read below to prove it.
    EXPECT_TRUE(model->handleMimeData(payload.get(), targetIndex, EntityCatalogModel::CheckOnly));
    EXPECT_TRUE(model->dropMimeData(payload.get(), Qt::IgnoreAction, -1, 0, targetIndex));
    // Gives requests that might have been queued a chance to go out, so that the empty log below
    // means something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(operations("entityCatalog", seq).filter(QStringLiteral("update")).isEmpty());

    // Accepted: the folder's move is sent first although the entry was dragged first.
    seq = live->lastSeq();
    EXPECT_TRUE(model->dropMimeData(payload.get(), Qt::MoveAction, -1, 0, targetIndex));
    ASSERT_TRUE(waitFor([&] {
        return parentName(find(QStringLiteral("drop-entry"))) == QStringLiteral("Drop target")
            && parentName(find(QStringLiteral("Drop folder"))) == QStringLiteral("Drop target");
    }));
    // The master dispatches one connection's calls on several threads, so its log may
    // list two calls sent back to back in either order; both must have come, once.
    QStringList updates = operations("entityCatalog", seq).filter(QStringLiteral("update"));
    updates.sort();
    EXPECT_EQ(updates, (QStringList{QStringLiteral("updateEntry"), QStringLiteral("updateFolder")}));
    // The sub-folder was not in the payload and needs no update of its own: it stays with its
    // parent wherever that goes.
    EXPECT_EQ(parentName(find(QStringLiteral("Drop inner"))), QStringLiteral("Drop folder"));

    // Onto the account folder: back to the catalog's root.
    std::unique_ptr<QMimeData> back(model->mimeData({find(QStringLiteral("drop-entry"))}));
    EXPECT_TRUE(model->dropMimeData(back.get(), Qt::MoveAction, -1, 0, model->index(0, 0)));
    ASSERT_TRUE(waitFor(
        [&] { return parentName(find(QStringLiteral("drop-entry"))) == model->index(0, 0).data().toString(); }));
}

// ---- The panel ----

TEST_F(CatalogPanelTest, TheDockShowsItsToolBarInOrderAndTheFilterKeepsPaths)
{
    // Separators are written as "|" and spacers appear as empty strings, so the comparison covers
    // grouping as well as order.
    QStringList bar;
    for (QAction* action : widget->findChild<QToolBar*>(QStringLiteral("toolBar"))->actions())
        bar << (action->isSeparator() ? QStringLiteral("|") : action->text());
    // The bar's own leading spacer comes first.
    EXPECT_EQ(bar,
              (QStringList{QString(), QStringLiteral("Add"), QStringLiteral("Export"), QStringLiteral("Delete"),
                           QStringLiteral("Clone"), QStringLiteral("|"), QStringLiteral("Properties"), QString(),
                           QStringLiteral("Show linked domains"), QStringLiteral("|"), QStringLiteral("Expand all"),
                           QStringLiteral("Collapse all")}));
    EXPECT_TRUE(tree()->isHeaderHidden());
    for (int column = 1; column < 5; ++column)
        EXPECT_TRUE(tree()->isColumnHidden(column));
    ASSERT_TRUE(view(QStringLiteral("debian-server")).isValid());
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window.get(), QStringLiteral("entity_catalog_dock")).isEmpty());

    // Upper case on purpose: the match ignores case. "Servers" and "Machines" do not contain the
    // text themselves and stay because they lead to a match; without them "debian-server" would
    // have no place in the tree.
    filterEdit()->setText(QStringLiteral("DEBIAN-S"));
    EXPECT_TRUE(view(QStringLiteral("debian-server")).isValid());
    EXPECT_TRUE(view(QStringLiteral("Servers")).isValid());
    EXPECT_TRUE(view(QStringLiteral("Machines")).isValid());
    EXPECT_FALSE(view(QStringLiteral("router")).isValid());
    EXPECT_FALSE(view(QStringLiteral("hub")).isValid());
    // The filter also opens the way to its matches, or the result would sit hidden inside a closed
    // folder.
    EXPECT_TRUE(tree()->isExpanded(view(QStringLiteral("Servers"))));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window.get(), QStringLiteral("entity_catalog_filtered")).isEmpty());
    filterEdit()->clear();
    EXPECT_TRUE(view(QStringLiteral("hub")).isValid());

    // The root row cannot be collapsed.
    tree()->collapse(tree()->model()->index(0, 0));
    EXPECT_TRUE(tree()->isExpanded(tree()->model()->index(0, 0)));
}

// Selects row sets and compares the enabled actions with fixed lists. The states are written into
// the cached entries first, because the table relies on linked clones, a model entry, a conflict
// and a syncing folder existing side by side.
TEST_F(CatalogPanelTest, ActionsFollowTheSelection)
{
    // Linked clones and states set on the cached entries, as the master would report them.
    auto* base = qobject_cast<QsmClient::DomainEntry*>(entryNamed(QStringLiteral("debian-server")));
    auto* clone1 = entryNamed(QStringLiteral("router"));
    auto* clone2 = entryNamed(QStringLiteral("windows-desktop"));
    ASSERT_TRUE(base && clone1 && clone2);
    // The link is written on both sides: the base lists its clones and each clone names its base.
    // Filling in one side would leave the two views of the same link contradicting each other.
    base->domainEntry()->diffUuids = {clone1->getUUID(), clone2->getUUID()};
    // This cast is not checked at run time, so both clones have to be domain entries in the seeded
    // catalog.
    for (EntityEntry* clone : {clone1, clone2})
        std::static_pointer_cast<Qsm::DomainEntry>(clone->entityEntry())->baseUuid = base->getUUID();
    entryNamed(QStringLiteral("alpine-container"))->entityEntry()->model = true;
    entryNamed(QStringLiteral("debian-template"))->entityEntry()->status
        = Qsm::EntityEntryStatus::EntryStatusUuidConflict;
    catalog->folderById(find(QStringLiteral("Archive")).data(EntryItem::IdRole).toLongLong())
        ->setSyncStatus(QsmClient::Syncing);

    const QString all = QStringLiteral("Collapse all,Expand all");
    // Delete depends on the whole linked family: "debian-server" with one of its two clones does
    // not offer it, with both it does, as no clone is then left without its base. Move is absent
    // from both of these selections but present for three unlinked entries.
    const struct
    {
        const char* name;
        QStringList rows;
        QString enabled;
    } cases[] = {
        {"root only", {QStringLiteral("<root>")}, all + QStringLiteral(",Add,Rights")},
        {"syncing folder", {QStringLiteral("Archive")}, all + QStringLiteral(",Rights")},
        {"uuid conflict",
         {QStringLiteral("debian-template")},
         all + QStringLiteral(",Rename,Delete,Set custom graphic,Rights")},
        {"model entry",
         {QStringLiteral("alpine-container")},
         all
             + QStringLiteral(
                 ",Rename,Remove from category,Delete,Properties,Set custom graphic,List topologies,Rights")},
        {"base and one clone",
         {QStringLiteral("debian-server"), QStringLiteral("router")},
         all + QStringLiteral(",Remove from category,Clone,Rights")},
        {"base and its clones",
         {QStringLiteral("debian-server"), QStringLiteral("router"), QStringLiteral("windows-desktop")},
         all + QStringLiteral(",Remove from category,Delete,Clone,Rights")},
        {"one linked clone",
         {QStringLiteral("router")},
         all
             + QStringLiteral(",Rename,Remove from category,Delete,Properties,Clone,Move,Show linked domains,Export,"
                              "Set custom graphic,Rebase,List topologies,Rights")},
        {"folder and entry",
         {QStringLiteral("Network"), QStringLiteral("hub")},
         all + QStringLiteral(",Remove from category,Delete,Clone,Rights")},
        {"three entries",
         {QStringLiteral("hub"), QStringLiteral("access-switch"), QStringLiteral("core-switch")},
         all + QStringLiteral(",Remove from category,Delete,Clone,Move,Rights")},
        {"nothing", {}, all + QStringLiteral(",Rights")},
    };
    for (const auto& c : cases) {
        QModelIndexList rows;
        for (const QString& name : c.rows)
            rows << (name == QStringLiteral("<root>") ? tree()->model()->index(0, 0) : view(name));
        // Checked before selecting, since a misspelt name gives an invalid index and would
        // otherwise test a smaller selection than the table says.
        for (const QModelIndex& row : qAsConst(rows))
            ASSERT_TRUE(row.isValid()) << c.name;
        select(rows);
        EXPECT_EQ(enabledActions().join(QLatin1Char(',')), c.enabled) << c.name;
        // The tree takes drops exactly while Move is enabled, so the two must change together for
        // each selection.
        EXPECT_EQ(tree()->acceptDrops(), widget->moveAction()->isEnabled()) << c.name;
    }

    // Rights: a folder in the selection has no clone right of its kind, which locks Clone.
    select({view(QStringLiteral("Network")), view(QStringLiteral("hub"))});
    // The table above lists Clone for this same selection although the action is locked here. A
    // name in that list therefore tells what the selection asks for, not that the action can be
    // triggered.
    EXPECT_TRUE(widget->cloneAction()->isLocked());
    EXPECT_FALSE(widget->cloneAction()->isEnabled());
    select({view(QStringLiteral("hub"))});
    // The rights answer arrives later than the selection change, so the unlocking needs a wait,
    // while the lock above is there at once.
    EXPECT_TRUE(waitFor([&] { return !widget->cloneAction()->isLocked(); }, 10000)) << "waiting for the answer";
    EXPECT_TRUE(widget->cloneAction()->isEnabled());

    // From here on even expanding and collapsing are off, and the linked domains view is switched
    // back, so nothing keeps working on a catalog that is about to go.
    widget->beginDisconnect();
    EXPECT_EQ(enabledActions(), QStringList{QStringLiteral("Rights")});
    EXPECT_FALSE(formAction("action_Show_linked_domains")->isChecked());
}

// The actions' targets and the rows the commands act on are the wholly selected rows at
// column 0, in the order Qt's own selectedRows() gives them, however the selection is made.
TEST_F(CatalogPanelTest, SelectedRowsAreTheWholeRowsInOrderForRangesCtrlClicksAndOverlaps)
{
    QAbstractItemModel* viewModel = tree()->model();
    QItemSelectionModel* selection = tree()->selectionModel();
    // Hidden columns count too: a row is wholly selected when its cells from column 0 to this one
    // are, though the user sees just the first.
    const int lastColumn = viewModel->columnCount() - 1;
    ASSERT_GE(lastColumn, 1);
    QModelIndexList all;
    QModelIndex siblings; // a parent with three children or more
    // A std::function because the walk calls itself. It lists column 0 of the rows depth first, a
    // parent before its children, and remembers the first parent with three or more rows.
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        if (!siblings.isValid() && viewModel->rowCount(parent) >= 3)
            siblings = parent;
        for (int row = 0; row < viewModel->rowCount(parent); ++row) {
            all << viewModel->index(row, 0, parent);
            collect(all.last());
        }
    };
    collect(QModelIndex());
    ASSERT_GE(all.size(), 8);
    // An invalid "siblings" can also stand for the top level, which is usable if it has three rows
    // itself; hence the second half of the condition.
    ASSERT_TRUE(siblings.isValid() || viewModel->rowCount() >= 3);
    const auto child = [&](int row, int column) { return viewModel->index(row, column, siblings); };
    const auto cell = [&](const QModelIndex& index, int column) { return index.siblingAtColumn(column); };
    const auto rows = QItemSelectionModel::Select | QItemSelectionModel::Rows;

    const struct
    {
        const char* name;
        std::function<void()> make;
        int expected; // how many rows are wholly selected
    } cases[] = {
        {"one range of siblings",
         [&] {
             selection->select(QItemSelection(child(0, 0), child(2, lastColumn)), QItemSelectionModel::ClearAndSelect);
         },
         3},
        {"every row Ctrl+clicked, last first",
         [&] {
             selection->clearSelection();
             // Goes from the last row to the first, so a result that relied on rows being clicked
             // from top to bottom would differ from the reference.
             for (int i = all.size() - 1; i >= 0; --i)
                 selection->select(all.at(i), rows);
         },
         int(all.size())},
        {"Ctrl+clicks with one clicked off again",
         [&] {
             selection->clearSelection();
             // Selects rows 0, 2, 4 and so on, which is (n + 1) / 2 of n rows; taking row 2 off
             // again leaves one fewer. With 9 rows that is 5 - 1 = 4.
             for (int i = 0; i < all.size(); i += 2)
                 selection->select(all.at(i), rows);
             selection->select(all.at(2), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
         },
         int((all.size() + 1) / 2) - 1},
        {"overlapping rows, split columns and a lone cell",
         [&] {
             selection->clearSelection();
             // The two ranges share child row 1, which must be counted once: rows 0 to 2 make 3.
             // The row pieced together from two column ranges below makes 4, and the two partly
             // selected rows add nothing.
             selection->select(QItemSelection(child(0, 0), child(1, lastColumn)), QItemSelectionModel::Select);
             selection->select(QItemSelection(child(1, 0), child(2, lastColumn)), QItemSelectionModel::Select);
             // One row made of two column ranges, the later columns first.
             selection->select(QItemSelection(cell(all.at(0), 1), cell(all.at(0), lastColumn)),
                               QItemSelectionModel::Select);
             selection->select(QItemSelection(cell(all.at(0), 0), cell(all.at(0), 0)), QItemSelectionModel::Select);
             // Only the first column of another row: not a selected row.
             selection->select(cell(all.last(), 0), QItemSelectionModel::Select);
             // Only the later columns of yet another: not one either.
             selection->select(QItemSelection(cell(all.at(all.size() - 2), 1), cell(all.at(all.size() - 2), lastColumn)),
                               QItemSelectionModel::Select);
         },
         4},
    };
    for (const auto& c : cases) {
        c.make();
        // Qt's own answer serves as the reference, and the fixed number guards the reference
        // itself: two empty lists would otherwise agree.
        const QModelIndexList reference = selection->selectedRows(0);
        EXPECT_EQ(int(reference.size()), c.expected) << c.name;
        const QList<QModelIndex> shown = widget->selectedItemIndexes();
        ASSERT_EQ(shown.size(), reference.size()) << c.name;
        for (int i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown.at(i), reference.at(i)) << c.name << ": row " << i;
        // The locked actions are asked about the same rows' entries.
        const auto targets = widget->targetsHandler()->getTargetsList();
        // There may be fewer targets than rows, since the account row, for example, has none. That
        // is why an upper bound is checked here and the entries are checked one by one below.
        EXPECT_LE(targets.size(), size_t(reference.size())) << c.name;
        for (const QModelIndex& row : reference) {
            if (EntityEntry* entry = entryNamed(row.data(Qt::EditRole).toString())) {
                EXPECT_EQ(targets.count({entry->catalogItem(), ENTITY_ENTRY_PREFIX}), 1u)
                    << c.name << ": " << qPrintable(entry->getShortName());
            }
        }
    }
}

TEST_F(CatalogPanelTest, ContextMenusDependOnTheRowAndTheSelection)
{
    // Calls the slot by name and directly, so the menu is filled when the call returns. The name
    // is a string: renaming the slot would not fail to compile, the call would simply do nothing.
    // The menu is hidden after reading so that it does not stay open over the next case.
    auto menuOf = [&](const QModelIndex& under) {
        QMetaObject::invokeMethod(widget.get(), "_contextMenuRequested", Qt::DirectConnection,
                                  Q_ARG(QPoint, tree()->visualRect(under).center()));
        QStringList texts;
        for (QAction* action : widget->contextMenu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
        widget->contextMenu()->hide();
        return texts.join(QLatin1Char(','));
    };
    // The selection is set before each menu request because the menu is built from both: "Network"
    // under the pointer gives one menu when selected alone and another when two entries are
    // selected with it.
    select({tree()->model()->index(0, 0)});
    EXPECT_EQ(menuOf(tree()->model()->index(0, 0)), QStringLiteral("Add"));
    select({view(QStringLiteral("Network"))});
    EXPECT_EQ(menuOf(view(QStringLiteral("Network"))), QStringLiteral("Add,Rename,|,Delete,|,Rights,Properties"));
    select({view(QStringLiteral("hub"))});
    EXPECT_EQ(menuOf(view(QStringLiteral("hub"))),
              QStringLiteral("Clone,Move,Export,Rebase,Discard save state,Rename,|,Set custom graphic,"
                             "Remove from category,List topologies,Delete,|,Rights,Properties"));
    select({view(QStringLiteral("Network")), view(QStringLiteral("hub")), view(QStringLiteral("core-switch"))});
    EXPECT_EQ(menuOf(view(QStringLiteral("Network"))),
              QStringLiteral("Clone,Move,Discard save state,Remove from category,Rights,Delete"));
    // Below the last row: no menu, and the previous one is emptied.
    ASSERT_TRUE(Qsv::Test::triggerAsUser(formAction("action_Collapse_All")));
    const QPoint below(4, tree()->viewport()->height() - 4);
    ASSERT_FALSE(tree()->indexAt(below).isValid());
    QMetaObject::invokeMethod(widget.get(), "_contextMenuRequested", Qt::DirectConnection, Q_ARG(QPoint, below));
    EXPECT_TRUE(widget->contextMenu()->actions().isEmpty());
}

// Right-clicking a folder asks the master only for rights a folder has: no clone or
// discard right of a folder is asked for or logged as unknown; the master's answer on the
// folder's own rights locks Delete for a reader and not for the operator.
TEST_F(CatalogPanelTest, RightClickingAFolderAsksOnlyForTheRightsAFolderHas)
{
    // The right button on the row as the user sees it: the row shown under the pointer,
    // what the press does to the selection, then its menu event. The panel opens its
    // menu through a queued call, so the menu is there once the calls posted until now
    // have run: no wait for it.
    const auto rightClick = [&](const QString& name) -> ::testing::AssertionResult {
        // Returns an AssertionResult so that a failure names the step that went wrong: no such
        // row, the row not in view, or the menu not opened.
        const QModelIndex row = view(name);
        if (!row.isValid())
            return ::testing::AssertionFailure() << "no row " << name.toStdString() << " in the panel";
        tree()->scrollTo(row);
        const QPoint at = tree()->visualRect(row).center();
        // A row can have a rectangle and still lie outside the viewport; the event would then
        // reach another row or none, and the test would blame the wrong thing.
        if (tree()->indexAt(at) != row || !tree()->viewport()->rect().contains(at))
            return ::testing::AssertionFailure()
                << "the row " << name.toStdString() << " is not shown at (" << at.x() << ", " << at.y() << ")";
        select({row});
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree()->viewport(), &event);
        // Delivers just the posted queued calls, for any receiver. If the menu came later than
        // that, the visibility check below would report it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QStringList shown;
        for (QAction* action : widget->contextMenu()->actions())
            shown << (action->isSeparator() ? QStringLiteral("|") : action->text());
        if (!widget->contextMenu()->isVisible())
            return ::testing::AssertionFailure()
                << "the menu of " << name.toStdString()
                << " did not open (actions: " << shown.join(QLatin1Char(',')).toStdString() << ")";
        return ::testing::AssertionSuccess();
    };
    const auto rightTests = [&](long long since) {
        int count = 0;
        for (const auto& call : live->calls(since))
            count += call.objectName == "ACLManager" && call.operation == "testRightForObject";
        return count;
    };
    // The order matters: the reader's turn reconnects the session as another user and does not
    // switch back, so the operator has to come first.
    for (const bool reader : {false, true}) {
        if (reader) {
            ASSERT_TRUE(reconnectAsReader(QStringLiteral("folder-viewer"), QStringLiteral("Folder-viewer-password-1")));
        }
        SCOPED_TRACE(reader ? "reader" : "operator");
        select({view(QStringLiteral("hub"))});
        // For the operator this waits until Delete is unlocked for "hub". For the reader no
        // unlocking is expected, so "|| reader" ends the wait at once instead of letting it run
        // out.
        ASSERT_TRUE(waitFor([&] { return !widget->deleteAction()->isLocked() || reader; }, 10000));
        // Started after "hub" has been dealt with, so warnings from that selection do not count
        // against the folder.
        MessageCapture capture;
        const long long seq = live->lastSeq();
        ASSERT_TRUE(rightClick(QStringLiteral("Network")));
        // The master logs the folder's rights test as it takes it: the count is read once
        // it has, and the lock once its answer is applied.
        ASSERT_TRUE(waitFor([&] { return rightTests(seq) >= 1; }, 10000))
            << "the folder's own rights were asked for";
        // The expected lock equals the loop variable: the operator must end up unlocked (false)
        // and the reader locked (true).
        ASSERT_TRUE(waitFor([&] { return widget->deleteAction()->isLocked() == reader; }, 10000))
            << "the master's answer on the folder's delete right";
        EXPECT_EQ(capture.texts(QtWarningMsg).filter(QStringLiteral("has no right")), QStringList());
        EXPECT_TRUE(widget->cloneAction()->isLocked()) << "a folder has no clone right";
        widget->contextMenu()->hide();
    }
}

// The first half runs as a user who may add folders, the second as one who may just read. The
// reconnection in between replaces the session, so rows and actions are looked up again after it.
TEST_F(CatalogPanelTest, ARestrictedUserSeesDeleteLockedAndFocusFollowsNewFolders)
{
    // Focus: a folder this client adds is selected once the master's push arrives.
    auto* folder = new FolderEntry(std::make_shared<Qsm::Folder>(), nullptr);
    folder->validateShortName(QStringLiteral("Focused"));
    catalog->addFolder(folder);
    ASSERT_TRUE(waitFor([&] { return view(QStringLiteral("Focused")).isValid(); }));
    // The id is given out by the master, so it is read from the row that the push created and not
    // from the object made here; it is noted among the folders this test made.
    madeFolders << find(QStringLiteral("Focused")).data(EntryItem::IdRole).toLongLong();
    ASSERT_TRUE(waitFor([&] { return widget->selectedItemIndex() == view(QStringLiteral("Focused")); }, 5000));

    // Reads entries and folders, nothing else.
    ASSERT_TRUE(reconnectAsReader(QStringLiteral("catalog-viewer"), QStringLiteral("Catalog-viewer-password-1")));
    LockableQAction* remove = widget->deleteAction();
    ASSERT_TRUE(view(QStringLiteral("hub")).isValid());
    select({view(QStringLiteral("hub"))});
    ASSERT_TRUE(waitFor([&] { return remove->isLocked(); }, 10000));
    EXPECT_FALSE(remove->isEnabled());
    // An action keeps two states apart: what the selection asks for and whether the right is
    // there. It is enabled when both hold, so here the wish is true while isEnabled() is false,
    // and an unlock can restore it without a new selection.
    EXPECT_TRUE(remove->enabledToRestore());         // what the selection asked for
    EXPECT_TRUE(widget->exportAction()->isLocked()); // no global transfer right
    EXPECT_TRUE(widget->updateLocked());
    // The root has no targets: a right over nothing grants nothing, and Delete stays off.
    select({tree()->model()->index(0, 0)});
    QCoreApplication::processEvents();
    EXPECT_FALSE(remove->isEnabled());
    select({view(QStringLiteral("hub"))});
    ASSERT_TRUE(waitFor([&] { return remove->isLocked(); }, 10000));
    EXPECT_FALSE(remove->isEnabled());
    // F2 starts no edit while Rename is locked.
    tree()->setFocus();
    tree()->setCurrentIndex(view(QStringLiteral("hub")));
    QTest::keyClick(tree(), Qt::Key_F2);
    // Item views create their editors as children of the viewport, so the absence of a line edit
    // there shows that no edit was opened.
    EXPECT_EQ(tree()->viewport()->findChild<QLineEdit*>(), nullptr);
}

// Clicks in the tree are handled while the master delays its rights answers: each click
// selects its row at once, the actions acting on it stay off until the answer, and the
// answer for the last row decides.
TEST_F(CatalogPanelTest, AClickDuringADelayedRightsAnswerIsHandledAtOnce)
{
    LockableQAction* remove = widget->deleteAction();
    // Rights tests: one per right for a single row, as a list for several.
    const auto tests = [&](long long since) {
        int count = 0;
        for (const auto& call : live->calls(since))
            count += call.objectName == "ACLManager"
                && (call.operation == "testRightForObjects" || call.operation == "testRightForObject");
        return count;
    };
    QsmClient::LockableObjectManager* manager = session->lockableObjectManager();
    const long long first = live->lastSeq();
    select({view(QStringLiteral("hub"))});
    // Waits for the unlock and for the manager to have no question left open, so that the count
    // taken next holds the complete set for one selection.
    ASSERT_TRUE(waitFor([&] { return !remove->isLocked() && !manager->isAsking(remove); }, 10000))
        << "waiting for the first answer";
    // Measured instead of written down as a number, so that adding a right to an action does not
    // break the limit at the end of the test.
    const int perChange = tests(first);
    const auto click = [&](const QString& name) {
        tree()->scrollTo(view(name));
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, Qt::NoModifier, tree()->visualRect(view(name)).center());
    };
    live->addFault("ACLManager", "testRightForObject", FaultKind::Delay, 100, 2000);
    const long long before = live->lastSeq();
    click(QStringLiteral("core-switch"));
    // Read straight after the click with no wait, while the answers are still delayed: the
    // selection must not depend on them.
    EXPECT_EQ(widget->selectedItemIndex(), view(QStringLiteral("core-switch")));
    EXPECT_TRUE(remove->isLocked()) << "the click waited for the master's answer";
    EXPECT_TRUE(remove->enabledToRestore());
    click(QStringLiteral("access-switch"));
    EXPECT_EQ(widget->selectedItemIndex(), view(QStringLiteral("access-switch")));
    EXPECT_TRUE(remove->isLocked()) << "the second click waited for the master's answer";
    ASSERT_TRUE(waitFor([&] { return !remove->isLocked(); }, 20000)) << "waiting for the delayed answers";
    EXPECT_TRUE(remove->isEnabled());
    live->resetFaults();

    // The second click's tests go once the first's are answered, not one set per click
    // and action.
    EXPECT_GT(perChange, 0);
    EXPECT_LE(tests(before), 2 * perChange);
}

// An edit whose answer is held back keeps the entry syncing for long enough to watch the
// animation. The strip's timer must run meanwhile and stop afterwards, so that an idle panel does
// not keep repainting.
TEST_F(CatalogPanelTest, TheBusyStripTurnsWhileAnEntrySyncs)
{
    live->addFault("entityCatalog", "updateEntry", FaultKind::Delay, 1, 1500);
    const QModelIndex hub = find(QStringLiteral("hub"));
    ASSERT_TRUE(model->setData(hub, QStringLiteral("hub-renamed"), Qt::EditRole));
    // The row still has its old name in the view at this point. A persistent index keeps following
    // it when the name, and perhaps the position, changes; a lookup by "hub" would fail from then
    // on.
    const QPersistentModelIndex cell(view(QStringLiteral("hub")));
    CatalogIconsDelegate* delegate = widget->iconsDelegate();
    EXPECT_TRUE(delegate->timerRunning());
    EXPECT_EQ(delegate->extraIconsCount(cell), 1);
    // The limit is shorter than the 1500 given to the delay above, so the frames have to advance
    // while the update is still held back and not after it.
    ASSERT_TRUE(waitFor([&] { return delegate->frameOf(cell) >= 3; }, 1400));
    EXPECT_FALSE(Qsv::Test::saveScreenshot(window.get(), QStringLiteral("entity_catalog_syncing")).isEmpty());
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("hub-renamed")).isValid(); }));
    ASSERT_TRUE(waitFor([&] { return !delegate->timerRunning(); }, 2000));
    ASSERT_TRUE(model->setData(find(QStringLiteral("hub-renamed")), QStringLiteral("hub"), Qt::EditRole));
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("hub")).isValid(); }));
}

// The payload is a real one from this model and the tree is taking drops, so the events differ
// from a local drag in having no source.
TEST_F(CatalogPanelTest, ADragFromAnotherProcessIsRefused)
{
    std::unique_ptr<QMimeData> payload(model->mimeData({find(QStringLiteral("hub"))}));
    const QPoint at = tree()->visualRect(view(QStringLiteral("Network"))).center();
    select({view(QStringLiteral("hub"))}); // Move enabled: the tree takes drops
    ASSERT_TRUE(waitFor([&] { return tree()->acceptDrops(); }, 10000)) << "waiting for the rights of Move";

    // Qt gives a drag that another X client started no source.
    QDragEnterEvent foreign(at, Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree()->viewport(), &foreign);
    EXPECT_FALSE(foreign.isAccepted());
    // The drop is sent even though the enter was refused, so the drop handler has to judge the
    // source itself and cannot lean on the earlier refusal.
    QDropEvent foreignDrop(at, Qt::MoveAction, payload.get(), Qt::LeftButton, Qt::NoModifier);
    const long long seq = live->lastSeq();
    QCoreApplication::sendEvent(tree()->viewport(), &foreignDrop);
    EXPECT_FALSE(foreignDrop.isAccepted());
    QCoreApplication::processEvents();
    EXPECT_TRUE(operations("entityCatalog", seq).filter(QStringLiteral("update")).isEmpty());
}

// Counts the drag events that reach the tree, before the panel judges them.
class DragRecorder : public QObject
{
public:
    // The cast holds for the three types let through, since drag enter and drag move events derive
    // from QDropEvent. A null source marks a drag that began outside this process.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop) {
            ++seen;
            foreign += static_cast<QDropEvent*>(event)->source() == nullptr;
        }
        // Returning false passes the event on; true would swallow it, and the refusal tested would
        // then be the recorder's and not the panel's.
        return false;
    }
    int seen = 0;
    int foreign = 0;
};

// A helper process offers the payload and real pointer movements carry it over the tree. Three
// witnesses are compared afterwards: the events seen here, the helper's own report on its drag and
// the master's call log.
TEST_F(CatalogPanelTest, ADropFromASecondProcessIsRefused)
{
    ASSERT_TRUE(Qsv::Test::onRealDisplay());
    // The very bytes of a drag of "hub" made here: only the process differs.
    std::unique_ptr<QMimeData> payload(model->mimeData({find(QStringLiteral("hub"))}));
    select({view(QStringLiteral("hub"))});
    ASSERT_TRUE(waitFor([&] { return tree()->acceptDrops(); }, 10000)) << "waiting for the rights of Move";
    ASSERT_TRUE(Qsv::Test::triggerAsUser(formAction("action_Collapse_All"))); // the target folder in sight
    ASSERT_TRUE(tree()->viewport()->rect().contains(tree()->visualRect(view(QStringLiteral("Gateways"))).center()));
    // Turned into screen coordinates because xdotool moves the pointer on the screen and knows
    // nothing of this window.
    const QPoint target = tree()->viewport()->mapToGlobal(tree()->visualRect(view(QStringLiteral("Gateways"))).center());
    // Lives on the stack and is still installed when the test ends; Qt drops an event filter when
    // the filter object is destroyed.
    DragRecorder recorder;
    tree()->viewport()->installEventFilter(&recorder);

    QProcess source;
    // The helper's error output goes to the test's own, while its standard output stays readable
    // here for the "ready" and "done" lines.
    source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    source.start(
        QStringLiteral(CATALOG_DRAG_SOURCE),
        {EntityCatalogModel::MimeEntry, QString::fromLatin1(payload->data(EntityCatalogModel::MimeEntry).toHex())});
    QString output;
    // The output is collected over the calls, so a line read during an earlier wait is still found
    // later. An empty result means that no such line has come yet.
    auto lineStarting = [&](const QString& prefix) {
        output += QString::fromLatin1(source.readAllStandardOutput());
        for (const QString& line : output.split(QLatin1Char('\n')))
            if (line.startsWith(prefix))
                return line;
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !lineStarting(QStringLiteral("ready")).isEmpty(); }, 10000))
        << output.toStdString();
    // The line is "ready" followed by x and y, the screen position at which the pointer has to
    // press to start the drag.
    const QStringList ready = lineStarting(QStringLiteral("ready")).split(QLatin1Char(' '));
    auto xdotool = [&](const QStringList& arguments) {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        // Waits through waitFor() and not by blocking on the process, because this process is the
        // drop target and has to keep handling drag events while the pointer moves.
        return waitFor([&] { return tool.state() == QProcess::NotRunning; }, 5000) && tool.exitCode() == 0;
    };
    const long long seq = live->lastSeq();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), ready.at(1), ready.at(2)}));
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // Moves in quarters, as a drag needs motion and not one jump. Multiplying before dividing
    // keeps the integers exact: from 100 to 500 gives 200, 300, 400 and 500, the last being the
    // target itself.
    for (int step = 1; step <= 4; ++step) {
        const int x = ready.at(1).toInt() + (target.x() - ready.at(1).toInt()) * step / 4;
        const int y = ready.at(2).toInt() + (target.y() - ready.at(2).toInt()) * step / 4;
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
    }
    // The drag reached the tree (so the refusal below is the panel's, not a missed drag).
    const bool reached = waitFor([&] { return recorder.seen > 0; }, 5000);
    // One more small movement at the target before the release. The results of these two commands
    // are not asserted, so the release is tried even if the movement fails.
    xdotool({QStringLiteral("mousemove"), QString::number(target.x() + 2), QString::number(target.y() + 2)});
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_TRUE(waitFor([&] { return !lineStarting(QStringLiteral("done")).isEmpty(); }, 10000))
        << output.toStdString();
    ASSERT_TRUE(reached);
    // Has meaning only after the assertion above, as 0 would equal 0 if no drag event had arrived.
    EXPECT_EQ(recorder.foreign, recorder.seen);
    // Refused: the source saw no accepted drop, and nothing went to the master.
    EXPECT_EQ(lineStarting(QStringLiteral("done")), QStringLiteral("done 0"));
    EXPECT_TRUE(waitFor([&] { return source.state() == QProcess::NotRunning; }, 10000));
    EXPECT_TRUE(operations("entityCatalog", seq).filter(QStringLiteral("update")).isEmpty());
    // The log shows that nothing was requested; this shows that the local tree was not changed
    // either.
    EXPECT_EQ(parentName(find(QStringLiteral("hub"))), QStringLiteral("Network"));
}

} // namespace

// The search text stays across a reconnection, and so do its results: the new session's
// catalog is filtered by it as it fills, "hub" shown under its folders, nothing else.
TEST_F(CatalogPanelTest, TheKeptSearchTextShowsItsResultsAfterReconnecting)
{
    // Typed key by key as a user would, so the text goes through the edit's normal input path and
    // not through setText().
    QTest::keyClicks(filterEdit(), QStringLiteral("hub"));
    ASSERT_TRUE(waitFor([&] { return view(QStringLiteral("hub")).isValid(); })) << "wait: hub found";
    ASSERT_TRUE(reconnectAsReader(QStringLiteral("search-viewer"), QStringLiteral("Search-viewer-password-1")));
    EXPECT_EQ(filterEdit()->text(), QStringLiteral("hub"));
    EXPECT_TRUE(waitFor([&] { return tree()->model()->rowCount() > 0; }, 10000))
        << "the kept search shows nothing after reconnecting";
    // Expands again on each try, because the catalog is still filling and rows that arrive after
    // one expandAll() would sit under closed folders. A row that is not laid out has no valid
    // rectangle, so this asks for more than being in the model.
    EXPECT_TRUE(waitFor([&] {
        tree()->expandAll();
        return tree()->visualRect(view(QStringLiteral("hub"))).isValid();
    })) << "hub not drawn";
}
