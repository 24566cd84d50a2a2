// Entity catalog panel figures over 1,000 entries of the live stand-in: painting 1,000
// rows with every state picture through the icons delegate, and one enabling pass of the
// panel's actions with the 1,000 rows selected (plus the selection itself, which also
// hands the rows to the rights locking).

#include "bench/livesessionbench.h"
#include "bench/offscreengui.h"
#include "gui/shared/core/entitycatalogmodel/entitycatalogmodel.h"
#include "gui/shared/widgets/entitycatalogwidget/catalogiconsdelegate.h"
#include "gui/shared/widgets/entitycatalogwidget/entitycatalogwidget.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/domainentry.h"
#include "libqsmclient/session/session.h"
#include "testsupport/liveclient.h"
#include "testsupport/waitfor.h"

#include "common/slice/catalogs/entitycatalog.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/folder.h"
#include "common/slice/services/master.h"

#include <Ice/Ice.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Both the number of entries added and the exact number of rows that must be found again before
// anything is timed.
constexpr int Rows = 1000;
constexpr int Runs = 20;

} // namespace

int main(int argc, char** argv)
{
    // Stands before the application object because Qt picks its platform plugin while QApplication
    // is being constructed.
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);

    CorvanelTest::ClientServer live;
    if (!LiveSessionBench::startServer(live))
        return 1;
    {
        // The admin connection lives only in this block. All the entries are added before the
        // client session loads, so they are there for its first load.
        LiveTest::Client admin(live.server(), live.server().adminName(), live.server().adminPassword());
        auto catalog = Ice::uncheckedCast<Qsm::MasterPrx>(admin.master())->getEntityCatalog();
        auto folder = std::make_shared<Qsm::Folder>();
        folder->shortName = QStringLiteral("Bench");
        const long long folderId = catalog->addFolder(folder);
        for (int i = 0; i < Rows; ++i) {
            auto entry = std::make_shared<Qsm::DomainEntry>();
            // Zero-padded to four digits, so 7 becomes "bench-0007". The lower-case "bench-"
            // prefix is what later picks these entries out; the folder "Bench" does not match it.
            entry->shortName = QStringLiteral("bench-%1").arg(i, 4, 10, QLatin1Char('0'));
            entry->parentID = folderId;
            entry->type = QStringLiteral("kvm");
            catalog->addEntry(entry);
        }
    }
    if (!LiveSessionBench::loadSession(live))
        return 1;
    QsmClient::EntityEntryCatalog* catalog = QsmClient::Session::instance()->entityEntryCatalog();
    // Declared before the widget that uses it, so it is destroyed after it.
    Qsv::EntityCatalogModel model;
    model.initModel(catalog);
    Qsv::EntityCatalogWidget widget(nullptr, &model);
    widget.resize(400, 800);
    widget.show();
    widget.connected();

    // Every state picture on every bench row: lock, run state, conflict, busy, both links.
    QList<QsmClient::EntityEntry*> rows;
    for (QsmClient::EntityEntry* entry : catalog->getEntities())
        if (entry->getShortName().startsWith(QLatin1String("bench-")))
            rows << entry;
    for (QsmClient::EntityEntry* entry : qAsConst(rows)) {
        // The unchecked cast relies on the prefix filter above: entries with that name were added
        // as DomainEntry.
        auto domain = std::static_pointer_cast<Qsm::DomainEntry>(entry->entityEntry());
        domain->diffUuids = {QUuid::createUuid()};
        domain->baseUuid = QUuid::createUuid();
        domain->status = Qsm::EntityEntryStatus::EntryStatusUuidConflict;
        entry->setLocked(true);
        entry->setEntityStatus(Qsm::Status::Started);
        entry->setSyncStatus(QsmClient::Syncing);
    }
    auto* tree = widget.findChild<QTreeView*>(QStringLiteral("catalogTreeView"));
    tree->expandAll();
    QModelIndexList indexes;
    // Depth-first walk of column 0. It is a std::function because the lambda has to call itself.
    // The indexes come from the tree's own model, so they fit both its selection model and the
    // delegate.
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        for (int row = 0; row < tree->model()->rowCount(parent); ++row) {
            const QModelIndex index = tree->model()->index(row, 0, parent);
            if (index.data(Qt::EditRole).toString().startsWith(QLatin1String("bench-")))
                indexes << index;
            collect(index);
        }
    };
    collect(QModelIndex());
    // Both figures are stated for this many rows, and a full list also makes indexes.first() below
    // valid.
    if (indexes.size() != Rows) {
        std::fprintf(stderr, "expected %d bench rows, found %d\n", Rows, int(indexes.size()));
        return 1;
    }

    Qsv::CatalogIconsDelegate* delegate = widget.iconsDelegate();
    // One row in size: every row is painted over the same rectangle, so scrolling and the visible
    // area play no part in the figure.
    QImage canvas(400, 24, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paints;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (const QModelIndex& index : qAsConst(indexes)) {
            // A new painter for each row keeps pen, font or clip changes from reaching the next
            // one. Its setup, and that of the option, is inside the timed pass.
            QPainter painter(&canvas);
            QStyleOptionViewItem option;
            option.initFrom(tree->viewport());
            option.rect = QRect(0, 0, 400, 24);
            option.decorationSize = QSize(16, 16);
            option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
            delegate->paint(&painter, option, index);
        }
        paints.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf(
        "paint %d rows, 6 state pictures each: %8.2f ms per pass (median of %d); %d pictures counted on row 0\n", Rows,
        OffscreenBench::median(paints), Runs, delegate->extraIconsCount(indexes.first()));

    // Built before the clock starts, as one single-cell range per row; the Rows flag below widens
    // each to the full row.
    QItemSelection selection;
    for (const QModelIndex& index : qAsConst(indexes))
        selection.select(index, index);
    QElapsedTimer timer;
    timer.start();
    // One call for the whole selection, so selectionChanged is emitted once and not per row. It is
    // timed once only, since selecting the same rows again would change nothing.
    tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const double selectMs = timer.nsecsElapsed() / 1e6;
    std::vector<double> passes;
    for (int run = 0; run < Runs; ++run) {
        timer.restart();
        // The direct connection runs the slot before invokeMethod returns, so the timer covers it.
        // The slot is looked up by name at run time, so the compiler does not notice if it is
        // renamed.
        QMetaObject::invokeMethod(&widget, "_modelDataChangedSlot", Qt::DirectConnection,
                                  Q_ARG(QModelIndex, QModelIndex()), Q_ARG(QModelIndex, QModelIndex()));
        passes.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("select %d rows (enabling + rights targets): %8.2f ms; one enabling pass over them: %8.3f ms "
                "(median of %d)\n",
                Rows, selectMs, OffscreenBench::median(passes), Runs);

    widget.beginDisconnect();
    // QPointer turns null when the session object is deleted, which is what the wait below looks
    // for, for up to 10 s.
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
    return 0;
}
