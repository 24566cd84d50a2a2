// Console figures: full-frame 1920 x 1080 updates per second from the SPICE channel's
// surface, lent to the image display, through the image view (offscreen), beside a plain
// copy of a frame; the time from asking
// for a console to its first frame, against qemu's SPICE server on loopback; the client's
// CPU per second of a guest that redraws its whole 1920 x 1080 screen all the time, beside
// the frames it showed; and the time from a key leaving the view to the guest's keyboard
// receiving its scan code, on our own SPICE test server (which prints each byte it
// receives on a pipe).
#include "bench/goals.h"
#include "bench/wakingwait.h"
#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/vanehub/remoteview.h"
#include "gui/shared/vanehub/spice/fennvane.h"
#include "gui/shared/vanehub/tests/support/consolerequest.h"
#include "gui/shared/vanehub/tests/support/qemuspice.h"
#ifdef SPICE_TEST_SERVER
#include "gui/shared/vanehub/tests/support/spiceserverprocess.h"
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace RemoteAccess;

namespace {

// One full-frame update as the worker makes it: the display paints from the channel's
// own surface, lent to it once, and the shown view paints each update from it at once.
// Writing the guest's next frame into the surface is SPICE's decoding, not the client's
// work: it happens outside the clock (a copy of one of two screens drawn beforehand, so
// that every frame differs from the one before it and the surface is fresh from a write,
// as the decoder leaves it). Beside it, in the same rounds, the floor: one plain copy of
// a frame's bytes (memcpy), which is what painting a whole frame into the window is.
void BM_FullFrameUpdate(benchmark::State& state)
{
    const QSize size(1920, 1080);
    QImage screens[2] = {QImage(size, QImage::Format_RGB32), QImage(size, QImage::Format_RGB32)};
    screens[0].fill(QColor::fromHsv(0, 255, 255));
    screens[1].fill(QColor::fromHsv(180, 255, 255));
    QImage surface(size, QImage::Format_RGB32);
    QImage floorTarget(size, QImage::Format_RGB32);
    const size_t frameBytes = size_t(surface.sizeInBytes());
    ImageDisplay display;
    ImageRemoteView view;
    view.setDisplay(&display);
    Q_EMIT display.sizeChanged(size);
    Q_EMIT display.surfaceShown(Fennvane::lendSurface(surface.constBits(), 32, size, surface.bytesPerLine()));
    view.show();
    QCoreApplication::processEvents();
    int frame = 0;
    qint64 clientNs = 0;
    qint64 floorNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(surface.bits(), screens[frame % 2].constBits(), frameBytes);
        state.ResumeTiming();
        clock.start();
        Q_EMIT display.surfaceUpdated(0, 0, size.width(), size.height());
        clientNs += clock.nsecsElapsed();
        state.PauseTiming();
        memcpy(surface.bits(), screens[++frame % 2].constBits(), frameBytes);
        clock.start();
        memcpy(floorTarget.bits(), surface.constBits(), frameBytes);
        floorNs += clock.nsecsElapsed();
        state.ResumeTiming();
    }
    if (!display.showsLentSurface() || view.grab().toImage().pixel(0, 0) != surface.pixel(0, 0))
        state.SkipWithError("the view did not show the surface");
    const double fps = state.iterations() / (clientNs / 1e9);
    const double floorFps = state.iterations() / (floorNs / 1e9);
    state.counters["frames/s"] = fps;
    state.counters["memcpy/s"] = floorFps;
    // One figure over the whole run: the verdict is that run's.
    const BenchVerdict::Goal goal = BenchGoals::consoleFrameRate();
    state.SetLabel(QStringLiteral("%1 x %2, %3; one plain copy of a frame: %4/s")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(QString::fromStdString(BenchVerdict::line(goal, BenchVerdict::judge(goal, {fps}))))
                       .arg(floorFps, 0, 'f', 0)
                       .toStdString());
}
BENCHMARK(BM_FullFrameUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

// From newConnection to the first guest frame in the display (qemu already running).
void BM_OpenToFirstFrame(benchmark::State& state)
{
    VanehubTest::QemuSpice qemu;
    QString error;
    if (!VanehubTest::QemuSpice::available() || !qemu.start(&error)) {
        state.SkipWithError("qemu-system-x86_64 is not available");
        return;
    }
    QObject host;
    RemoteManager::create(&host);
    RemoteManager* manager = RemoteManager::instance();
    qint64 id = 0;
    std::vector<double> openings;
    for (auto _ : state) {
        ++id;
        QElapsedTimer clock;
        clock.start();
        manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(qemu.port())), {});
        if (!BenchWait::runUntil([&] { return manager->screenshot(id).size() == QSize(720, 400); }, 30000)) {
            state.SkipWithError("no first frame within 30 s");
            break;
        }
        openings.push_back(clock.nsecsElapsed() / 1e6);
        state.PauseTiming();
        manager->closeConnection(id);
        static_cast<void>(BenchWait::runUntil([&] { return !manager->hasClient(id); }, 10000));
        state.ResumeTiming();
    }
    // Every opening is judged, not the mean the benchmark library prints.
    const BenchVerdict::Goal goal = BenchGoals::consoleFirstFrame();
    state.SetLabel(BenchVerdict::line(goal, BenchVerdict::judge(goal, openings)));
    delete manager;
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Our own guest, a multiboot image (qemu's -kernel): it finds the framebuffer (BAR 0 of the
// first PCI display controller), sets 1920 x 1080 x 32 through the Bochs VBE registers and
// then redraws every pixel, over and over, each pass in other colours. Each line is one
// instruction (32-bit code, as multiboot leaves the processor) and its encoding.
const unsigned char fullMotionGuest[] = {
    0x02, 0xb0, 0xad, 0x1b, // magic (0x1badb002)
    0x00, 0x00, 0x01, 0x00, // flags: load addresses given (0x00010000)
    0xfe, 0x4f, 0x51, 0xe4, // checksum (0xe4514ffe)
    0x00, 0x00, 0x10, 0x00, // header address (0x00100000)
    0x00, 0x00, 0x10, 0x00, // load address (0x00100000)
    0x00, 0x00, 0x00, 0x00, // load end: the whole file (0x00000000)
    0x00, 0x00, 0x00, 0x00, // bss end: none (0x00000000)
    0x20, 0x00, 0x10, 0x00, // entry (0x00100020)
    // start: bus 0's devices in turn, by PCI configuration mechanism 1
    0xfc,       // cld
    0x31, 0xf6, // xor esi,esi
    // find: the class code's top byte, 3 for a display controller
    0x89, 0xf0,                   // mov eax,esi
    0xc1, 0xe0, 0x0b,             // shl eax,0xb
    0x0d, 0x08, 0x00, 0x00, 0x80, // or eax,0x80000008
    0x66, 0xba, 0xf8, 0x0c,       // mov dx,0xcf8
    0xef,                         // out dx,eax
    0x66, 0xba, 0xfc, 0x0c,       // mov dx,0xcfc
    0xed,                         // in eax,dx
    0xc1, 0xe8, 0x18,             // shr eax,0x18
    0x3c, 0x03,                   // cmp al,0x3
    0x74, 0x09,                   // je found
    0x46,                         // inc esi
    0x83, 0xfe, 0x20,             // cmp esi,0x20
    0x72, 0xdf,                   // jb find
    // halt: none found
    0xf4,       // hlt
    0xeb, 0xfd, // jmp halt
    // found: its BAR 0 is the framebuffer; then Bochs VBE (index 0x1ce, data 0x1cf): off,
    // 1920 x 1080 x 32, on with the linear framebuffer
    0x89, 0xf0,                   // mov eax,esi
    0xc1, 0xe0, 0x0b,             // shl eax,0xb
    0x0d, 0x10, 0x00, 0x00, 0x80, // or eax,0x80000010
    0x66, 0xba, 0xf8, 0x0c,       // mov dx,0xcf8
    0xef,                         // out dx,eax
    0x66, 0xba, 0xfc, 0x0c,       // mov dx,0xcfc
    0xed,                         // in eax,dx
    0x83, 0xe0, 0xf0,             // and eax,0xfffffff0
    0x89, 0xc5,                   // mov ebp,eax
    0x66, 0xba, 0xce, 0x01,       // mov dx,0x1ce
    0x66, 0xb8, 0x04, 0x00,       // mov ax,0x4
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xcf, 0x01,       // mov dx,0x1cf
    0x66, 0xb8, 0x00, 0x00,       // mov ax,0x0
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xce, 0x01,       // mov dx,0x1ce
    0x66, 0xb8, 0x01, 0x00,       // mov ax,0x1
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xcf, 0x01,       // mov dx,0x1cf
    0x66, 0xb8, 0x80, 0x07,       // mov ax,0x780
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xce, 0x01,       // mov dx,0x1ce
    0x66, 0xb8, 0x02, 0x00,       // mov ax,0x2
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xcf, 0x01,       // mov dx,0x1cf
    0x66, 0xb8, 0x38, 0x04,       // mov ax,0x438
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xce, 0x01,       // mov dx,0x1ce
    0x66, 0xb8, 0x03, 0x00,       // mov ax,0x3
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xcf, 0x01,       // mov dx,0x1cf
    0x66, 0xb8, 0x20, 0x00,       // mov ax,0x20
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xce, 0x01,       // mov dx,0x1ce
    0x66, 0xb8, 0x04, 0x00,       // mov ax,0x4
    0x66, 0xef,                   // out dx,ax
    0x66, 0xba, 0xcf, 0x01,       // mov dx,0x1cf
    0x66, 0xb8, 0x41, 0x00,       // mov ax,0x41
    0x66, 0xef,                   // out dx,ax
    0x31, 0xdb,                   // xor ebx,ebx
    // frame: every pixel again, from another first colour
    0x89, 0xef,                   // mov edi,ebp
    0xb9, 0x00, 0xa4, 0x1f, 0x00, // mov ecx,0x1fa400
    0x89, 0xd8,                   // mov eax,ebx
    // pixel: a colour ramp along the screen
    0xab,                               // stos DWORD PTR es:[edi],eax
    0x05, 0x01, 0x01, 0x00, 0x00,       // add eax,0x101
    0x49,                               // dec ecx
    0x75, 0xf7,                         // jne pixel
    0x81, 0xc3, 0x01, 0x02, 0x03, 0x00, // add ebx,0x30201
    0xeb, 0xe6,                         // jmp frame
};

// The CPU this process has spent, all its threads, user and system.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The client's CPU per second of a full-motion guest (every thread: the SPICE channels,
// the shown view painting from the surface), over 10 s, beside what it showed then: the
// view's updates per second and the screens' worth of pixels they painted per second.
// Argument 0: qemu's own image compression, as machines run; 1: none, the most frames
// qemu's SPICE server sends here, each as raw pixels. qemu itself keeps three threads busy
// (the processor, its main loop, the SPICE worker): run it unpinned.
void BM_FullMotionGuest(benchmark::State& state)
{
    if (!VanehubTest::QemuSpice::available()) {
        state.SkipWithError("qemu-system-x86_64 is not available");
        return;
    }
    QTemporaryDir dir;
    QFile image(dir.filePath(QStringLiteral("guest.bin")));
    const auto bytes = qint64(sizeof fullMotionGuest);
    if (!dir.isValid() || !image.open(QIODevice::WriteOnly)
        || image.write(reinterpret_cast<const char*>(fullMotionGuest), bytes) != bytes) {
        state.SkipWithError("the guest image could not be written");
        return;
    }
    image.close();
    VanehubTest::QemuSpice qemu;
    VanehubTest::QemuOptions options;
    options.kernel = image.fileName();
    if (state.range(0) == 1)
        options.imageCompression = QStringLiteral("off");
    state.SetLabel(state.range(0) == 1 ? "no image compression" : "qemu's image compression");
    QString error;
    if (!qemu.start(&error, options)) {
        std::fprintf(stderr, "qemu: %s\n", qPrintable(error));
        state.SkipWithError("qemu did not start");
        return;
    }
    QObject host;
    RemoteManager::create(&host);
    std::unique_ptr<RemoteManager> manager(RemoteManager::instance());
    const qint64 id = 1;
    const QSize screen(1920, 1080);
    manager->newConnection(VanehubTest::answeredRequest(id, VanehubTest::spiceDisplay(qemu.port())), {});
    if (!BenchWait::runUntil([&] { return manager->screenshot(id).size() == screen; }, 60000)) {
        state.SkipWithError("the guest's 1920 x 1080 screen did not come within 60 s");
        return;
    }
    std::unique_ptr<RemoteView> view(manager->createRemoteView(id));
    auto* display = view ? qobject_cast<ImageDisplay*>(view->display()) : nullptr;
    if (!display) {
        state.SkipWithError("the console has no image display");
        return;
    }
    view->show();
    qint64 updates = 0;
    double pixels = 0;
    // Updates come as parts of the lent surface; pictures only where it cannot be lent.
    const auto count = [&](int w, int h) {
        ++updates;
        pixels += double(w) * h;
    };
    QObject::connect(display, &ImageDisplay::surfaceUpdated, view.get(), [&](int, int, int w, int h) { count(w, h); });
    QObject::connect(display, &ImageDisplay::imageChanged, view.get(),
                     [&](const QImage&, int, int, int w, int h) { count(w, h); });
    // The guest's first passes and the view's first paint go by first.
    static_cast<void>(BenchWait::runUntil([] { return false; }, 2000));
    for (auto _ : state) {
        updates = 0;
        pixels = 0;
        const double cpuBefore = processCpuMs();
        QElapsedTimer clock;
        clock.start();
        static_cast<void>(BenchWait::runUntil([&] { return clock.elapsed() >= 10000; }, 11000));
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double cpuMs = processCpuMs() - cpuBefore;
        state.SetIterationTime(seconds);
        state.counters["client_cpu_ms/s"] = cpuMs / seconds;
        state.counters["updates/s"] = updates / seconds;
        state.counters["screens/s"] = pixels / (double(screen.width()) * screen.height()) / seconds;
        if (updates == 0) {
            state.SkipWithError("the guest's screen did not change");
            break;
        }
    }
    view.reset();
    manager->closeConnection(id);
    static_cast<void>(BenchWait::runUntil([&] { return !manager->hasClient(id); }, 10000));
}
BENCHMARK(BM_FullMotionGuest)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

#ifdef SPICE_TEST_SERVER
// A key press sent by the view until the server has its scan code, on loopback.
void BM_KeyToGuest(benchmark::State& state)
{
    VanehubTest::TestServer server;
    if (!server.start()) {
        state.SkipWithError("the SPICE test server did not start");
        return;
    }
    QObject host;
    RemoteManager::create(&host);
    std::unique_ptr<RemoteManager> manager(RemoteManager::instance());
    manager->newConnection(VanehubTest::answeredRequest(1, VanehubTest::spiceDisplay(server.port())), {});
    if (!BenchWait::runUntil([&] { return manager->hasClient(1); }, 10000)) {
        state.SkipWithError("the console did not open");
        return;
    }
    std::unique_ptr<RemoteView> view(manager->createRemoteView(1));
    auto* image = qobject_cast<ImageRemoteView*>(view.get());
    auto tap = [&](bool pressed) { Q_EMIT image->keyEvent(KeyInfo{38, pressed}); };
    auto heard = [&](const QString& line, int from) { return server.lines().indexOf(line, from) >= 0; };
    // Taps until the inputs channel is up.
    bool flowing = false;
    for (int i = 0; i < 100 && !flowing; ++i) {
        const int from = server.lines().size();
        tap(true);
        tap(false);
        flowing = BenchWait::runUntil([&] { return heard(QStringLiteral("key 9E"), from); }, 200);
    }
    if (!flowing) {
        state.SkipWithError("no key reached the server");
        return;
    }
    std::vector<double> microseconds;
    for (auto _ : state) {
        const int from = server.lines().size();
        QElapsedTimer timer;
        timer.start();
        tap(true);
        if (!BenchWait::runUntil([&] { return heard(QStringLiteral("key 1E"), from); }, 5000)) {
            state.SkipWithError("a key was lost");
            break;
        }
        const double us = timer.nsecsElapsed() / 1000.0;
        state.SetIterationTime(us / 1e6);
        microseconds.push_back(us);
        state.PauseTiming();
        const int releaseFrom = server.lines().size();
        tap(false);
        static_cast<void>(BenchWait::runUntil([&] { return heard(QStringLiteral("key 9E"), releaseFrom); }, 5000));
        state.ResumeTiming();
    }
    if (!microseconds.empty()) {
        std::sort(microseconds.begin(), microseconds.end());
        state.counters["median_us"] = microseconds[microseconds.size() / 2];
        state.counters["p95_us"] = microseconds[microseconds.size() * 95 / 100];
    }
    view.reset();
    manager->closeConnection(1);
}
BENCHMARK(BM_KeyToGuest)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(500);
#endif

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
