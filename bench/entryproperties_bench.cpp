// The entry properties dialog over the live stand-in behind the real router: the time
// from constructing the dialog over "debian-server" to its first page shown (two
// getProperties round trips, then the page), beside twice a measured getProperties round
// trip; and the offscreen build time of each page class of a domain.
// Goal: first page within two round trips + 50 ms.
#include "bench/goals.h"
#include "bench/livesessionbench.h"
#include "bench/offscreengui.h"
#include "bench/wakingwait.h"
#include "gui/shared/widgets/entryproperties/propertypagefactory.h"
#include "gui/shared/widgets/entryproperties/qsv_entryproperties.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/catalog/entrypropertiesmanager.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/session/session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using Qsv::FieldFlags;

// Shared by the dialog openings and the builds of each page class, so each printed median rests on
// 20 samples.
constexpr int Runs = 20;

} // namespace

// Returns 1 when the server, the session, the entry or a wait fails; the verdict on the goal does
// not alter the return value.
int main(int argc, char** argv)
{
    const OffscreenBench::Setting setting;
    QApplication app(argc, argv);

    CorvanelTest::ClientServer live;
    if (!LiveSessionBench::startServer(live))
        return 1;
    if (!LiveSessionBench::loadSession(live))
        return 1;
    QsmClient::Session* session = QsmClient::Session::instance();
    QsmClient::EntityEntry* domain = nullptr;
    // The loop runs on after a match, so of two entries with this name the last one visited is
    // taken.
    for (QsmClient::EntityEntry* entry : session->entityEntryCatalog()->getEntities())
        if (entry->getShortName() == QStringLiteral("debian-server"))
            domain = entry;
    if (!domain) {
        std::fprintf(stderr, "no entry debian-server\n");
        return 1;
    }
    QObject owner;
    std::vector<double> roundTrips, firstPages;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer clock;
        bool answered = false;
        // The round trip is timed just before the dialog of the same run and waited out first, so
        // both figures see a similar load and this request does not overlap the dialog's own.
        clock.start();
        session->entryPropertiesManager()->getEntryProperties(
            domain->entry(), [&](std::shared_ptr<Qsm::EntryProperties>) { answered = true; });
        if (!BenchWait::runUntil([&] { return answered; }, 10000)) {
            std::fprintf(stderr, "getProperties never answered\n");
            return 1;
        }
        roundTrips.push_back(clock.nsecsElapsed() / 1e6);

        QsmClient::CatalogItem* copy = domain->duplicateCatalogItem(&owner);
        clock.start();
        {
            // The inner block destroys the dialog before the copy it was built over is deleted,
            // and after the figure was taken.
            Qsv::EntryPropertiesDialog dialog(copy, nullptr, false, false);
            dialog.show();
            // Tested for null first, as there may be no page yet; isVisible() turns true once the
            // page and its ancestors are shown, which does not wait for a paint.
            if (!BenchWait::runUntil([&] { return dialog.currentPage() && dialog.currentPage()->isVisible(); }, 10000)) {
                std::fprintf(stderr, "no first page\n");
                return 1;
            }
            firstPages.push_back(clock.nsecsElapsed() / 1e6);
        }
        delete copy;
    }
    // The limit follows the measured connection: a median round trip of 4 ms gives 8 ms here and a
    // goal of 58 ms below.
    const double twoRoundTrips = 2 * OffscreenBench::median(roundTrips);
    std::printf("getProperties round trip (median of %d): %.2f ms\n", Runs, OffscreenBench::median(roundTrips));
    std::printf("dialog to first page (median of %d): %.2f ms; 2 round trips: %.2f ms\n", Runs,
                OffscreenBench::median(firstPages), twoRoundTrips);
    BenchVerdict::report(BenchGoals::firstPageWithin(twoRoundTrips + 50), firstPages);

    // Each page class of a domain, built as the dialog builds it, without the master.
    QWidget parent;
    QsmClient::CatalogItem* copy = domain->duplicateCatalogItem(&owner);
    for (const Qsv::PageGroup& group : Qsv::PropertyPageFactory::getPropertiesPages(copy)) {
        for (const QMetaObject& page : group.second) {
            std::vector<double> builds;
            for (int run = 0; run < Runs; ++run) {
                Qsv::FieldFlags flags;
                // Left default-constructed, so the pages are built without values from the master.
                Qsm::EntryPropertiesPtr properties;
                QElapsedTimer clock;
                clock.start();
                // Q_ARG hands over each type's name as text, which newInstance() matches against
                // the page's invokable constructors; FieldFlags therefore stays unqualified, with
                // the using declaration above making it compile.
                QObject* made = page.newInstance(Q_ARG(QsmClient::CatalogItem*, copy),
                                                 Q_ARG(Qsm::EntryPropertiesPtr, properties), Q_ARG(FieldFlags, flags),
                                                 Q_ARG(bool, false), Q_ARG(bool, false), Q_ARG(QWidget*, &parent));
                // Taken before the delete, which keeps teardown out of the figure and stops pages
                // piling up under the parent.
                builds.push_back(clock.nsecsElapsed() / 1e6);
                delete made;
            }
            std::printf("build %-24s (median of %d): %.3f ms\n", page.className(), Runs, OffscreenBench::median(builds));
        }
    }

    // The QPointer turns null when the session object is destroyed, so the wait lasts until then
    // or 10 s, while the application and the server still exist.
    QPointer<QsmClient::Session> gone(session);
    session->disconnectSession();
    BenchWait::runUntil([&] { return gone.isNull(); }, 10000);
    return 0;
}
