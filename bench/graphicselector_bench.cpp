// The graphic selector over the custom graphics of a live glacier2router (TLS) + master
// with the stand-in, offscreen: the dialog's construction and first paint (icons 128 px on
// a 170 px grid), and one keystroke in its filter with the list painted again; first with
// the seeded graphics, then with 1,000 graphics of 64 x 64 px, in the same run.
//
//   graphicselector_bench [--graphics N] [--runs N]
//
// Goals at 1,000 graphics: open within 1 s, a keystroke within 50 ms.
#include "bench/campusclient.h"
#include "bench/goals.h"
#include "bench/offscreengui.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicmodel.h"
#include "gui/shared/widgets/entitycatalogwidget/graphicselectordialog.h"
#include "libqsmclient/catalog/entityentrycatalog.h"
#include "libqsmclient/entry/entityentry.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using OffscreenBench::loadAverage;
using OffscreenBench::median;

struct Figures
{
    double openMs;
    double keystrokeMs;
    int rows;
    std::vector<double> opens;
    std::vector<double> keystrokes;
};

// Medians over `runs` dialogs, each over a fresh copy of `entry` (the dialog owns it).
Figures measure(QsmClient::EntityEntry* entry, int runs)
{
    std::vector<double> opens, keystrokes;
    int rows = 0;
    for (int run = 0; run < runs; ++run) {
        auto* copy = qobject_cast<QsmClient::EntityEntry*>(entry->duplicateCatalogItem(nullptr));
        QElapsedTimer clock;
        clock.start();
        Qsv::GraphicSelectorDialog dialog(copy, nullptr);
        dialog.show();
        auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
        list->viewport()->repaint();
        opens.push_back(clock.nsecsElapsed() / 1e6);
        rows = dialog.graphicModel()->rowCount();

        auto* filter = dialog.findChild<QLineEdit*>(QStringLiteral("filterLineEdit"));
        clock.start();
        filter->insert(QStringLiteral("9"));
        // The view lays its items out again on its next pass of events, then paints.
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        keystrokes.push_back(clock.nsecsElapsed() / 1e6);
    }
    return {median(opens), median(keystrokes), rows, opens, keystrokes};
}

// Uploads 64 x 64 graphics until the master holds `total`, one after the other.
bool uploadGraphics(int total)
{
    QsmClient::ResourceManager* resources = QsmClient::Session::instance()->resourceManager();
    QTemporaryDir dir;
    for (int i = resources->getResourceKeys().size(); i < total; ++i) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 200));
        const QString path = dir.filePath(QStringLiteral("bench-%1.png").arg(i, 4, 10, QLatin1Char('0')));
        image.save(path, "PNG");
        const int before = resources->getResourceKeys().size();
        resources->uploadResource(path, {});
        if (!CampusBench::runUntil([&] { return resources->getResourceKeys().size() > before; }, 10000)) {
            std::fprintf(stderr, "upload %d did not come back\n", i);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    OffscreenBench::Setting setting;
    QApplication app(argc, argv);
    int graphics = 1000, runs = 10;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--graphics"))
            graphics = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--runs"))
            runs = std::max(1, args.at(i + 1).toInt());
    }

    CorvanelTest::ClientServer live;
    if (!CampusBench::startAndLoad(live))
        return 1;
    QsmClient::Session* session = QsmClient::Session::instance();
    const auto entries = session->entityEntryCatalog()->getEntities();
    if (entries.isEmpty()) {
        std::fprintf(stderr, "no entity entry\n");
        return 1;
    }
    const QList<qint64> ids = entries.keys();
    QsmClient::EntityEntry* entry = entries.value(*std::min_element(ids.begin(), ids.end()));

    const Figures seeded = measure(entry, runs);
    std::printf("%5d graphics: open %8.2f ms, keystroke %7.2f ms (medians of %d), load %.1f\n", seeded.rows,
                seeded.openMs, seeded.keystrokeMs, runs, loadAverage());
    if (!uploadGraphics(graphics))
        return 1;
    const Figures many = measure(entry, runs);
    std::printf("%5d graphics: open %8.2f ms, keystroke %7.2f ms (medians of %d), load %.1f\n", many.rows, many.openMs,
                many.keystrokeMs, runs, loadAverage());
    BenchVerdict::report(BenchGoals::typicalMs("graphic selector open", 1000), many.opens);
    BenchVerdict::report(BenchGoals::typicalMs("graphic selector keystroke", 50), many.keystrokes);

    QPointer<QsmClient::Session> gone(session);
    session->disconnectSession();
    CampusBench::runUntil([&] { return gone.isNull(); }, 10000);
    return 0;
}
