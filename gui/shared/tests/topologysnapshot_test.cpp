// Snapshot files, printing and the preview of an editor area over a live topology (the
// stand-in behind the real router, a second client changing the layout): file names and
// sizes from the settings, what a selection snapshot holds, transparency, the refused
// sizes, and printing to a PDF file through the real print dialog.

#include "gui/shared/tests/support/guitest.h"
#include "gui/shared/tests/support/livearea.h"
#include "gui/shared/widgets/topologyviewarea/topologyscene.h"
#include "gui/shared/widgets/topologyviewarea/topologyview.h"
#include "gui/shared/widgets/topologyviewarea/topologyviewarea.h"
#include "libqsmclient/tests/topologytestsupport.h"
#include "libqsmclient/topology/topology.h"
#include "testsupport/messagecapture.h"
#include "testsupport/requiredtool.h"

#include "common/slice/topology/topology.h"
#include "common/slice/topology/topologymanager.h"
#include "rimefold/sync.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using Qsv::TopologyViewArea;
using Qsv::TopologyViewAreaTest;
using TestSupport::waitFor;

namespace {

// Peak resident size of this process in kB since the last reset (VmHWM).
long snapshotPeakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void snapshotResetPeakRss()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

enum class PrintAnswer { Print, Cancel };

// Answers the print dialog once it shows: the PDF file printer with `path`, then Print
// or Cancel; `seen` counts the dialogs answered; `layout`, when given, receives the page
// layout the dialog hands the printer.
void snapshotAnswerPrintDialog(const QString& path, int* seen, std::function<void()> whileOpen = {},
                               PrintAnswer answer = PrintAnswer::Print, QPageLayout* layout = nullptr)
{
    auto* poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = modal && modal->inherits("QPrintDialog") && modal->isVisible() ? qobject_cast<QDialog*>(modal)
                                                                                      : nullptr;
        if (dialog) {
            poll->stop();
            poll->deleteLater();
            ++*seen;
            if (whileOpen) {
                whileOpen();
                return;
            }
            auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
            auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            if (!printers || !file) {
                ADD_FAILURE() << "the print dialog has no file printer";
                dialog->reject();
                return;
            }
            printers->setCurrentIndex(printers->count() - 1);
            file->setText(path);
            QMetaObject::invokeMethod(dialog, answer == PrintAnswer::Print ? "accept" : "reject");
            if (layout)
                *layout = static_cast<QPrintDialog*>(dialog)->printer()->pageLayout();
        } else if (++*tries > 1500) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

QString snapshotRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class SnapshotArea : public Qsv::Test::LiveArea<TopologyTestSupport::SmallIds>
{
protected:
    void SetUp() override
    {
        LiveArea::SetUp();
        ASSERT_TRUE(home.isValid());
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + QStringLiteral("/config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path() + QStringLiteral("/config"));
    }
    void TearDown() override
    {
        LiveArea::TearDown();
        qputenv("HOME", savedHome);
    }

    QDir images() const { return QDir(home.path() + QStringLiteral("/Corvanel/Images")); }

    // Writes the "SnapshotSettings" group: each key to its value, an invalid value leaves
    // the key out.
    static void snapshotSettings(const QMap<QString, QVariant>& values)
    {
        QSettings settings;
        settings.setIniCodec("UTF-8");
        settings.remove(QStringLiteral("SnapshotSettings"));
        settings.beginGroup(QStringLiteral("SnapshotSettings"));
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.value().isValid())
                settings.setValue(it.key(), it.value());
        }
        settings.endGroup();
        settings.sync();
    }

    // The snapshot of the whole topology as a file and its picture; the path is empty
    // when it failed.
    // The shown box that says how the last snapshot went: its title, its text as shown and
    // its visible action buttons; closed once read.
    QStringList resultBox() const
    {
        QStringList seen;
        for (QMessageBox* box : area->findChildren<QMessageBox*>()) {
            if (!box->isVisible())
                continue;
            seen << box->windowTitle();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                seen << Qsv::Test::shownText(label);
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::ActionRole && button->isVisible())
                    seen << button->text();
            box->close();
        }
        return seen;
    }
    QString snapshot(std::function<void(TopologyViewArea*)> take = [](TopologyViewArea* a) { a->snapshotTopology(); })
    {
        take(area);
        return area->lastSnapshotPath();
    }

    // `take` writes no file and says so, with the extent's own size and with a set output
    // size of 800 x 600 (which would only scale a picture).
    void expectNoSnapshot(std::function<void(TopologyViewArea*)> take)
    {
        for (const bool setSize : {false, true}) {
            SCOPED_TRACE(setSize ? "set size" : "extent's size");
            QMap<QString, QVariant> values;
            if (setSize)
                values = {{QStringLiteral("snapshotOriginalSize"), false},
                          {QStringLiteral("snapshotWidth"), 800},
                          {QStringLiteral("snapshotHeight"), 600}};
            snapshotSettings(values);
            const QStringList filesBefore = images().entryList(QDir::Files);
            MessageCapture messages;
            EXPECT_TRUE(snapshot(take).isEmpty());
            EXPECT_TRUE(messages.texts(QtWarningMsg).contains(QStringLiteral("Could not save the snapshot")));
            EXPECT_EQ(images().entryList(QDir::Files), filesBefore);
        }
    }

    // Sets the topology's size through the other client and waits until the area has it.
    bool resize(int width, int height)
    {
        const auto remote = other.topology(topology->topologyId());
        auto options = sync(remote->getLayoutOptionsAsync());
        if (!originalOptions)
            originalOptions = std::make_shared<Qsm::TopologyLayoutOptions>(options);
        options.width = width;
        options.height = height;
        sync(remote->setLayoutOptionsAsync(options));
        return waitFor([&] { return TopologyViewAreaTest::rectTopology(*area) == QRect(0, 0, width, height); });
    }
    void restoreSize()
    {
        if (originalOptions && topology)
            sync(other.topology(topology->topologyId())->setLayoutOptionsAsync(*originalOptions));
    }

    QTemporaryDir home;
    QByteArray savedHome;
    std::shared_ptr<Qsm::TopologyLayoutOptions> originalOptions;
};

} // namespace

// Without settings a snapshot has the topology's own size and a name of its date and
// time; the settings size it only when all three keys say so; the quality is clamped;
// a second snapshot in the same second is a second file; a size above the limit fails.
TEST_F(SnapshotArea, FilesFollowTheSettings)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    const QRect extent = TopologyViewAreaTest::rectTopology(*area);
    {
        MessageCapture messages;
        const QString path = snapshot();
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/\\d{8}-\\d{6}(-\\d+)?\\.png$")
                                           .arg(QRegularExpression::escape(images().absolutePath())))
                        .match(path)
                        .hasMatch())
            << path.toStdString();
        EXPECT_EQ(QImage(path).size(), extent.size());
        EXPECT_TRUE(messages.texts(QtWarningMsg).contains(QStringLiteral("Snapshot saved to %1").arg(path)))
            << messages.texts(QtWarningMsg).join('|').toStdString();
        // The user is told where it went, and may open its folder.
        EXPECT_EQ(
            resultBox(),
            QStringList({QStringLiteral("Snapshot saved"), QStringLiteral("The snapshot was saved to %1").arg(path),
                         QStringLiteral("Open folder")}));
    }

    struct Case
    {
        const char* what;
        QVariant original, width, height;
        QSize size; // (0, 0): the extent's own size
        bool fails;
    };
    const Case cases[] = {
        {"set size", false, 800, 600, QSize(800, 600), false},
        {"no height", false, 800, QVariant(), QSize(0, 0), false},
        {"width 0", false, 0, 600, QSize(0, 0), false},
        {"no original-size key", QVariant(), 800, 600, QSize(0, 0), false},
        {"original size asked", true, 800, 600, QSize(0, 0), false},
        {"negative width", false, -5, 600, QSize(), true},
        {"above the limit", false, 20000, 600, QSize(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snapshotSettings({{QStringLiteral("snapshotOriginalSize"), c.original},
                          {QStringLiteral("snapshotWidth"), c.width},
                          {QStringLiteral("snapshotHeight"), c.height}});
        MessageCapture messages;
        const QString path = snapshot();
        if (c.fails) {
            EXPECT_TRUE(path.isEmpty());
            EXPECT_TRUE(messages.texts(QtWarningMsg).contains(QStringLiteral("Could not save the snapshot")));
            // Said on screen too, with no folder to open.
            const QStringList box = resultBox();
            ASSERT_EQ(box.size(), 2) << box.join('|').toStdString();
            EXPECT_EQ(box.at(0), QStringLiteral("Snapshot not saved"));
            EXPECT_TRUE(box.at(1).startsWith(QStringLiteral("No snapshot was saved: "))) << box.at(1).toStdString();
            continue;
        }
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(QImage(path).size(), c.size.isEmpty() ? extent.size() : c.size);
    }

    // Qualities outside 1..100 write what their bound writes.
    auto bytesAtQuality = [&](int quality) {
        snapshotSettings({{QStringLiteral("snapshotQuality"), quality}});
        QFile file(snapshot());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(bytesAtQuality(-5), bytesAtQuality(1));
    EXPECT_EQ(bytesAtQuality(150), bytesAtQuality(100));
    EXPECT_NE(bytesAtQuality(1), QByteArray());

    snapshotSettings({});
    const int before = images().entryList(QDir::Files).size();
    const QString first = snapshot();
    const QString second = snapshot();
    EXPECT_NE(first, second);
    EXPECT_EQ(images().entryList(QDir::Files).size(), before + 2) << "no snapshot replaces another";
}

// A selection snapshot shows only the selected items (an unselected entity between them
// is background) and leaves them selected; transparency clears the background of the
// files but not of the preview; an empty selection gives no picture.
TEST_F(SnapshotArea, SelectionAndTransparency)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    const QList<Qsv::EntityGraphics*> items = area->entityGraphics().values();
    // Two entities whose rectangle holds the centre of a third one.
    Qsv::EntityGraphics* left = nullptr;
    Qsv::EntityGraphics* right = nullptr;
    Qsv::EntityGraphics* between = nullptr;
    for (Qsv::EntityGraphics* a : items) {
        for (Qsv::EntityGraphics* b : items) {
            const QRectF span = a->sceneBoundingRect().united(b->sceneBoundingRect());
            for (Qsv::EntityGraphics* c : items) {
                const QPointF centre = c->sceneBoundingRect().center();
                if (a != b && c != a && c != b && span.contains(centre) && !a->sceneBoundingRect().contains(centre)
                    && !b->sceneBoundingRect().contains(centre) && !between) {
                    left = a;
                    right = b;
                    between = c;
                }
            }
        }
    }
    ASSERT_TRUE(between) << "Small lab has no entity between two others";
    area->scene()->clearSelection();
    left->setSelected(true);
    right->setSelected(true);
    const QList<QGraphicsItem*> selectedBefore = area->scene()->selectedItems();

    const QString path = snapshot([](TopologyViewArea* a) { a->snapshotSelection(); });
    ASSERT_FALSE(path.isEmpty());
    const QImage picture(path);
    const QRect span = left->sceneBoundingRect().united(right->sceneBoundingRect()).toAlignedRect();
    EXPECT_LE(std::abs(picture.width() - span.width()), 2);
    EXPECT_LE(std::abs(picture.height() - span.height()), 2);
    const QPoint centre = between->sceneBoundingRect().center().toPoint() - span.topLeft();
    EXPECT_EQ(picture.pixelColor(centre).rgb(), area->topologyView()->backgroundBrush().color().rgb())
        << "the unselected entity is not drawn";
    const QList<QGraphicsItem*> selectedAfter = area->scene()->selectedItems();
    EXPECT_EQ(QSet<QGraphicsItem*>(selectedAfter.begin(), selectedAfter.end()),
              QSet<QGraphicsItem*>(selectedBefore.begin(), selectedBefore.end()));
    EXPECT_TRUE(between->isVisible());

    area->setSnapshotTransparentBackground(true);
    const QImage clear(snapshot());
    ASSERT_FALSE(clear.isNull());
    EXPECT_EQ(qAlpha(clear.pixel(clear.width() - 1, clear.height() - 1)), 0);
    QImage preview;
    ASSERT_TRUE(preview.loadFromData(area->createPreviewSnapshot(), "PNG"));
    EXPECT_EQ(preview.size(), QSize(225, 140));
    for (const QPoint at : {QPoint(0, 0), QPoint(224, 139), QPoint(112, 70)})
        EXPECT_EQ(qAlpha(preview.pixel(at)), 255) << at.x() << "," << at.y();
    area->setSnapshotTransparentBackground(false);

    // An empty selection writes nothing, with the extent's size or a set one.
    area->scene()->clearSelection();
    expectNoSnapshot([](TopologyViewArea* a) { a->snapshotSelection(); });
}

// A size pushed by another user far above the limit fails the snapshot without the
// picture ever being allocated.
TEST_F(SnapshotArea, AHugeTopologyIsRefusedWithoutAllocating)
{
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    const std::shared_ptr<void> restore(nullptr, [&](void*) { restoreSize(); });
    ASSERT_TRUE(resize(20000, 20000));
    const long before = snapshotPeakRssKb();
    snapshotResetPeakRss();
    // A small set size would only scale the huge extent down: refused all the same.
    expectNoSnapshot([](TopologyViewArea* a) { a->snapshotTopology(); });
    const long peak = snapshotPeakRssKb();
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak - before, 100 * 1024) << "before " << before << " kB, peak " << peak << " kB";
}

// Printing goes through the print dialog to the PDF file printer: the page follows the
// extent's shape, its printable area shows what the view's own picture of the topology
// shows, scaled to fit from its corner, the selection is the same afterwards, Cancel
// prints nothing, and a topology deleted meanwhile closes the dialog.
TEST_F(SnapshotArea, PrintsToAPdfThroughThePrintDialog)
{
    CORVANEL_REQUIRE_TOOL(QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()
                              || QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty(),
                          "pdfinfo and pdftoppm (poppler-utils) are not installed");
    ASSERT_TRUE(showLoaded(QStringLiteral("Small lab")));
    const std::shared_ptr<void> restore(nullptr, [&](void*) { restoreSize(); });
    Qsv::EntityGraphics* chosen = area->entityGraphics().values().first();
    area->scene()->clearSelection();
    chosen->setSelected(true);

    // Mean grey-level difference (0..255) of two pictures of one size.
    const auto difference = [](const QImage& a, const QImage& b) {
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
        return sum / (a.width() * a.height());
    };
    struct Case
    {
        int width, height;
        bool landscape;
    };
    for (const Case& c : {Case{1000, 600, true}, Case{800, 800, false}}) {
        SCOPED_TRACE(c.width);
        ASSERT_TRUE(resize(c.width, c.height));
        const QString pdf = home.path() + QStringLiteral("/print-%1.pdf").arg(c.width);
        int seen = 0;
        QPageLayout layout;
        snapshotAnswerPrintDialog(pdf, &seen, {}, PrintAnswer::Print, &layout);
        area->printTopology();
        ASSERT_EQ(seen, 1);
        ASSERT_TRUE(QFileInfo::exists(pdf));
        const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)"))
                                                 .match(snapshotRun(QStringLiteral("pdfinfo"), {pdf}));
        ASSERT_TRUE(size.hasMatch());
        EXPECT_EQ(size.captured(1).toDouble() > size.captured(2).toDouble(), c.landscape);
        EXPECT_EQ(area->scene()->selectedItems(), QList<QGraphicsItem*>{chosen});

        // The page at 72 dpi, one pixel a point, as the layout measures it.
        const QString prefix = home.path() + QStringLiteral("/page-%1").arg(c.width);
        snapshotRun(QStringLiteral("pdftoppm"),
                    {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-singlefile"),
                     pdf, prefix});
        const QImage page = QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(page.isNull());
        ASSERT_TRUE(layout.isValid());
        EXPECT_LE(std::abs(page.width() - layout.fullRectPoints().width()), 1);

        // The view's own picture of the whole topology, scaled as the printer scales it.
        const QImage view = QImage(snapshot()).convertToFormat(QImage::Format_RGB32);
        resultBox();
        ASSERT_EQ(view.size(), QSize(c.width, c.height));
        const QRect paint = layout.paintRectPoints();
        const qreal scale = std::min(qreal(paint.width()) / c.width, qreal(paint.height()) / c.height);
        const QRect printed(paint.topLeft(), QSize(qRound(c.width * scale), qRound(c.height * scale)));
        ASSERT_TRUE(page.rect().contains(printed)) << "the printed area lies off the page";
        const QImage expected = view.scaled(printed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage shown = page.copy(printed);
        QImage blank(printed.size(), QImage::Format_RGB32);
        blank.fill(Qt::white);
        // The picture is not blank, the page shows it and not a blank or a shifted copy.
        const double fromBlank = difference(expected, blank);
        ASSERT_GT(fromBlank, 4.0) << "the topology's picture is nearly blank";
        const double fromView = difference(shown, expected);
        EXPECT_LT(fromView, fromBlank / 4) << "the page differs from the view's picture";
        const QImage shifted = page.copy(printed.translated(printed.width() / 8, printed.height() / 8));
        EXPECT_LT(fromView, difference(shifted, expected) / 2) << "the page shows the picture elsewhere";
        // Nothing is printed beside it.
        QImage outside = page;
        {
            QPainter painter(&outside);
            painter.fillRect(printed, Qt::white);
        }
        QImage white(outside.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        EXPECT_LT(difference(outside, white), 0.5) << "something is printed outside the topology's area";
        if (c.landscape) {
            const QString screenshots = qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/screenshots");
            QDir().mkpath(screenshots);
            page.save(screenshots + QStringLiteral("/print-page.png"));
            expected.save(screenshots + QStringLiteral("/print-page-expected.png"));
        }
    }

    // Cancelled with the file printer and a path filled in: neither that file nor the
    // dialog's default one is written.
    const QString cancelled = home.path() + QStringLiteral("/cancelled.pdf");
    int seen = 0;
    snapshotAnswerPrintDialog(cancelled, &seen, {}, PrintAnswer::Cancel);
    area->printView();
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(QFileInfo::exists(cancelled));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/print.pdf")));
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files),
              QStringList({QStringLiteral("print-1000.pdf"), QStringLiteral("print-800.pdf")}));
}

// A topology deleted by another user while its print dialog is open closes the dialog
// with the warning, and nothing is printed.
TEST_F(SnapshotArea, ADeletedTopologyClosesThePrintDialog)
{
    const auto made = sync(
        other.manager->createTopologyAsync(QStringLiteral("Print <me>"), QString(),
                                           Qsm::TopologyLayoutOptions{800, 600, QStringLiteral("#ffffff"), false}));
    ASSERT_TRUE(made);
    const long long madeId = sync(made->getIdAsync());
    sync(other.manager->unloadTopologyAsync(madeId));
    ASSERT_TRUE(waitFor([&] { return other.entryId(QStringLiteral("Print <me>")) != 0; }));
    ASSERT_TRUE(show(QStringLiteral("Print <me>")));
    const long long entryId = other.entryId(QStringLiteral("Print <me>"));

    QStringList warnings;
    auto* closer = new QTimer;
    QObject::connect(closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            warnings << box->text();
            box->accept();
        }
    });
    closer->start(20);
    decltype(other.manager->deleteTopologyAsync(entryId)) deletion;
    int seen = 0;
    snapshotAnswerPrintDialog(QString(), &seen, [&] { deletion = other.manager->deleteTopologyAsync(entryId); });
    area->printTopology();
    delete closer;
    EXPECT_EQ(seen, 1);
    ASSERT_TRUE(deletion.valid());
    EXPECT_NO_THROW(sync(std::move(deletion)));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("\"Print <me>\" was deleted. Operation aborted.")});
}
