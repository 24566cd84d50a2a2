// Shared main of the GUI test executables: a QApplication for the whole run, offscreen
// unless the test command chose a display (scripts/on-xvfb, with QT_QPA_PLATFORM=xcb), settings in
// a fresh temporary XDG_CONFIG_HOME, DejaVu in place of the style's fonts, and the
// ".svgh" icon engine registered before the first QIcon.
#include "gui/shared/tests/support/guitest.h"

#include "gui/corvanel/startup.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/common/screenfit.h"
#include "libqsmclient/rights/lockableobjectmanager.h"
#include "strovex/client/credentialstore.h"
#include "strovex/runtime/threadexit.h"
#include "testsupport/crashstack.h"
#include "testsupport/poolwork.h"
#include "testsupport/sanitizerreports.h"
#include "testsupport/skippedcases.h"
#include "testsupport/testenvironment.h"
#include "testsupport/waitfor.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QWidget>
#include <QtPlugin>

#include <gtest/gtest.h>

#include <algorithm>

QT_BEGIN_NAMESPACE
QStaticPlugin qt_static_plugin_LibrsvgIconEnginePlugin();
QT_END_NAMESPACE

namespace Qsv::Test {

QString sourceDir() { return qEnvironmentVariable("CORVANEL_SOURCE_DIR"); }

bool onRealDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

namespace {

QString savePicture(const QPixmap& picture, const QString& name)
{
    const QString dir = qEnvironmentVariable("CORVANEL_BINARY_DIR") + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return !picture.isNull() && picture.save(path) ? path : QString();
}

} // namespace

QString saveScreenshot(QWidget* widget, const QString& name)
{
    // Layouts run from posted requests, each of which may post the next one up (contents,
    // viewport, scroll area): a grab right after a change shows the old geometry.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return savePicture(widget->grab(), name);
}

QString saveWindowScreenshot(unsigned long window, const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? savePicture(screen->grabWindow(WId(window)), name) : QString();
}

QStringList squeezedLabels(QWidget* widget)
{
    QStringList squeezed;
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(widget))
            continue;
        // One the screen fit made wrap anywhere needs the height of its lines at its width.
        if (ScreenFit::wrapsAnywhere(label)) {
            if (label->height() < label->heightForWidth(label->width()))
                squeezed << label->objectName();
            continue;
        }
        const QSize need = label->minimumSizeHint();
        if (label->width() < need.width() || label->height() < need.height())
            squeezed << label->objectName();
    }
    return squeezed;
}

void attachModelTester(QAbstractItemModel* model)
{
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
}

void dragWithMouse(QWidget* widget, QPoint from, QPoint to, int steps)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= steps; ++step) {
        const QPoint at = from + (to - from) * step / steps;
        // QTest::mouseMove carries no pressed button.
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

bool userCanTrigger(const QAction* action, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!action)
        return refuse(QStringLiteral("no action (not found)"));
    const QString name = QStringLiteral("action \"%1\" (%2)")
                             .arg(action->objectName(), action->text().remove(QLatin1Char('&')));
    if (!action->isEnabled())
        return refuse(name + QStringLiteral(" is disabled: a user cannot trigger it"));
    if (!action->isVisible())
        return refuse(name + QStringLiteral(" is hidden: a user cannot trigger it"));
    // A disabled window, bar or button takes no click, and a menu is reached through its
    // entry unless it is open already.
    const auto takesInput = [](QWidget* widget) {
        if (!widget->isEnabled())
            return false;
        const auto* menu = qobject_cast<QMenu*>(widget);
        return !menu || menu->isVisible() || (menu->menuAction()->isEnabled() && menu->menuAction()->isVisible());
    };
    const QList<QWidget*> widgets = action->associatedWidgets();
    const bool reachable = widgets.isEmpty() || std::any_of(widgets.begin(), widgets.end(), takesInput);
    if (!reachable)
        return refuse(name + QStringLiteral(" is shown only in disabled widgets: a user cannot trigger it"));
    return true;
}

bool triggerAsUser(QAction* action)
{
    // A user waits for the rights of what is shown before clicking: actions stay off until
    // the master has answered.
    if (QsmClient::LockableObjectManager::current()) {
        const QPointer<QAction> alive(action);
        TestSupport::waitFor(
            [] {
                const QsmClient::LockableObjectManager* manager = QsmClient::LockableObjectManager::current();
                return !manager || !manager->isAsking();
            },
            10000);
        if (!alive) {
            ADD_FAILURE() << "the action went while its rights were asked";
            return false;
        }
    }
    QString why;
    if (!userCanTrigger(action, &why)) {
        ADD_FAILURE() << qPrintable(why);
        return false;
    }
    action->trigger();
    return true;
}

QString shownText(const QLabel* label)
{
    const QString text = label->text();
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    // The breaks the screen fit puts into long names paint nothing.
    return ScreenFit::unbroken(text);
}

void shareWithFirstSubject(QWidget* rightsTab)
{
    ASSERT_TRUE(rightsTab);
    auto* subjects = rightsTab->findChild<QComboBox*>(QStringLiteral("subjectCB"));
    auto* share = rightsTab->findChild<QPushButton*>(QStringLiteral("sharePB"));
    ASSERT_TRUE(subjects && share);
    ASSERT_TRUE(TestSupport::waitFor([&] { return subjects->count() > 0; })) << "waiting for the subjects";
    // Share is enabled once the master has said the user may change the rights.
    ASSERT_TRUE(TestSupport::waitFor([&] { return share->isEnabled(); })) << "waiting for Share to be enabled";
    subjects->setCurrentIndex(0);
    QTest::mouseClick(share, Qt::LeftButton);
}

void expectFailureBox(QWidget* window, const QString& shownStart, const QString& detailsHold)
{
    auto* box = qobject_cast<QMessageBox*>(window);
    ASSERT_TRUE(box) << "not a message box: " << (window ? window->metaObject()->className() : "none");
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_TRUE(label);
    const QString shown = shownText(label);
    EXPECT_TRUE(shown.startsWith(shownStart)) << shown.toStdString();
    for (const char* forbidden : {"src/", ".cpp:", "::", "Exception", "c++ exception", "std::"})
        EXPECT_FALSE(shown.contains(QLatin1String(forbidden))) << shown.toStdString();
    EXPECT_TRUE(shown.trimmed().endsWith(QLatin1Char('.')) || shown.trimmed().endsWith(QLatin1Char('!')))
        << "not a sentence: " << shown.toStdString();
    EXPECT_TRUE(box->detailedText().contains(detailsHold))
        << "Details: " << box->detailedText().toStdString() << "; looked for " << detailsHold.toStdString();
}

bool paintsText(QComboBox* box, const QString& text)
{
    // The box's picture against its picture with `text` put in its current item (or in an
    // item made current, when none is): the same pixels unless it paints something else.
    const auto picture = [box] { return box->grab().toImage().convertToFormat(QImage::Format_ARGB32); };
    const QSignalBlocker quiet(box);
    // Once for the layouts and polish a first paint may still bring.
    picture();
    const QImage shown = picture();
    const int current = box->currentIndex();
    const int probe = current >= 0 ? current : box->count();
    if (current < 0)
        box->addItem(text);
    const QString before = box->itemText(probe);
    const auto paintWith = [&](const QString& value) {
        box->setItemText(probe, value);
        box->setCurrentIndex(probe);
        if (box->isEditable())
            box->lineEdit()->setText(value);
        return picture();
    };
    const QImage withText = paintWith(text);
    // A blank box matches any text it cannot show: it must differ from the box without one.
    const QImage blank = text.isEmpty() ? withText : paintWith(QString());
    if (current < 0) {
        box->removeItem(probe);
        box->setCurrentIndex(-1);
    } else {
        paintWith(before);
    }
    if (box->isEditable())
        box->lineEdit()->setText(box->currentText());
    return !shown.isNull() && shown == withText && (text.isEmpty() || shown != blank);
}

QProcess* xdotoolDrag(QObject* parent, QPoint from, QPoint to, double holdSeconds)
{
    QStringList steps{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                      QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int step = 1; step <= 8; ++step) {
        const QPoint at = from + (to - from) * step / 8;
        steps << QStringLiteral("sleep") << QStringLiteral("0.1") << QStringLiteral("mousemove")
              << QString::number(at.x()) << QString::number(at.y());
    }
    // The last move, one pixel on, is the one the target takes the drop position from.
    steps << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mousemove")
          << QString::number(to.x() + 1) << QString::number(to.y()) << QStringLiteral("sleep")
          << QString::number(holdSeconds) << QStringLiteral("mouseup") << QStringLiteral("1");
    auto* tool = new QProcess(parent);
    tool->start(QStringLiteral("xdotool"), steps);
    return tool;
}

} // namespace Qsv::Test

int main(int argc, char** argv)
{
    TestSupport::routeSanitizerReports(argv[0]);
    TestSupport::printStackOnCrash();
    TestSupport::setTestEnvironmentDefaults();
    // No desktop key store here: secrets the client keeps stay in this run's memory.
    Strovex::setDefaultCredentialStore(std::make_shared<Strovex::MemoryCredentialStore>());
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // And what the client keeps between runs (notes of deletions in flight).
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qRegisterStaticPluginFunction(qt_static_plugin_LibrsvgIconEnginePlugin());
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::reportSkippedCases(argv[0]);
    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("orbwell"));
        QCoreApplication::setApplicationName(QStringLiteral("corvanel"));
        QApplication::setStyle(QStringLiteral("fusion"));
        Qsv::installApplicationFonts();
        Qsv::ScreenFit::follow();
        result = RUN_ALL_TESTS();
        TestSupport::endUnlessPoolSettles(result);
        // Cached icons and renderers go before the application object.
        Qsv::Resources::clearSvgRenderers();
        Qsv::Resources::clearCaches();
    }
    Strovex::awaitEndingQtThreads();
    return TestSupport::withSanitizerReports(result);
}
