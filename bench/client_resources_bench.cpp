// What the custom graphics and the platform's nodes add to a client's session load,
// through a live glacier2router (TLS) + master with the stand-in, on loopback: the median
// load over 10 runs with the seeded 4 graphics and 2 nodes, then with 50 nodes, then with
// 200 graphics of about 20 KB besides; each step's extra time per node or per graphic.

#include "bench/campusclient.h"
#include "libqsmclient/platform/platformmonitor.h"
#include "libqsmclient/platform/resourcemanager.h"
#include "libqsmclient/session/session.h"
#include "testsupport/clientfixture.h"
#include "testsupport/waitfor.h"

#include "strovex/client/sessionhelper.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int runs = 10;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void logout()
{
    QPointer<QsmClient::Session> session(QsmClient::Session::instance());
    if (!session)
        return;
    session->disconnectSession();
    TestSupport::waitFor([&] { return session.isNull(); }, 10000);
}

bool login(CorvanelTest::ClientServer& live) { return CampusBench::loginAndLoad(live); }

// Median full session load in ms, with the graphics and nodes it found.
bool measure(CorvanelTest::ClientServer& live, double* loadMs, int* graphics, int* nodes)
{
    std::vector<double> loads;
    for (int run = 0; run < runs; ++run) {
        QString error;
        auto helper = live.login(&error);
        if (!helper)
            return false;
        QElapsedTimer timer;
        timer.start();
        QsmClient::Session::create(helper);
        helper.reset();
        if (!QsmClient::Session::load())
            return false;
        loads.push_back(timer.nsecsElapsed() / 1e6);
        *graphics = QsmClient::Session::instance()->resourceManager()->getResourceKeys().size();
        *nodes = QsmClient::Session::instance()->platformMonitor()->getNodeNames().size();
        logout();
    }
    *loadMs = median(loads);
    return true;
}

// Uploads graphics of about 20 KB (incompressible PNGs) until the master holds `total`.
bool uploadGraphics(CorvanelTest::ClientServer& live, int total)
{
    if (!login(live))
        return false;
    QsmClient::ResourceManager* resources = QsmClient::Session::instance()->resourceManager();
    QTemporaryDir dir;
    for (int i = resources->getResourceKeys().size(); i < total; ++i) {
        QImage image(80, 64, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, QRandomGenerator::global()->generate());
        const QString path = dir.filePath(QStringLiteral("bench%1.png").arg(i));
        image.save(path, "PNG");
        const int before = resources->getResourceKeys().size();
        resources->uploadResource(path, {});
        if (!TestSupport::waitFor([&] { return resources->getResourceKeys().size() > before; }, 10000)) {
            std::fprintf(stderr, "upload %d did not come back\n", i);
            return false;
        }
    }
    logout();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless QT_QPA_PLATFORM names a platform: the figures need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    CorvanelTest::ClientServer live;
    QString error;
    if (!live.start(&error, CorvanelTest::ClientServer::deployedOptions())) {
        std::fprintf(stderr, "live server: %s\n", qPrintable(error));
        return 1;
    }
    double base = 0, withGraphics = 0, withNodes = 0;
    int graphics = 0, nodes = 0;
    if (!measure(live, &base, &graphics, &nodes))
        return 1;
    std::printf("%3d graphics, %2d nodes: load %8.1f ms (median of %d)\n", graphics, nodes, base, runs);

    const int seededNodes = nodes;
    for (int i = nodes; i < 50; ++i)
        live.control()->addNode(QStringLiteral("bench%1").arg(i).toStdString(), 8, 16384);
    if (!measure(live, &withNodes, &graphics, &nodes))
        return 1;
    std::printf("%3d graphics, %2d nodes: load %8.1f ms  %+.2f ms per node\n", graphics, nodes, withNodes,
                (withNodes - base) / std::max(1, nodes - seededNodes));

    const int seededGraphics = graphics;
    if (!uploadGraphics(live, 200) || !measure(live, &withGraphics, &graphics, &nodes))
        return 1;
    std::printf("%3d graphics, %2d nodes: load %8.1f ms  %+.2f ms per graphic\n", graphics, nodes, withGraphics,
                (withGraphics - withNodes) / std::max(1, graphics - seededGraphics));
    return 0;
}
