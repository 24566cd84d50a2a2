/*
 * Brings the GUI process up, runs its event loop and takes it down within a bounded wait.
 * start_corvanel() drives the rest in a fixed order: attributes and the message handler before the
 * application object, then translations, style, palette, fonts and the log filter, and last the
 * main window. Messages logged through Qt go from the handler through a level test and a line
 * formatter to stderr. On exit the window is deleted first and the global thread pool waited for;
 * if that wait runs out, the process ends at once, still with the event loop's exit code.
 */
#include "gui/corvanel/startup.h"

#include "common/helpers/qsm.h"
#include "common/helpers/version.h"
#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/widgets/common/screenfit.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"
#include "strovex/gui/application.h"
#include "strovex/runtime/threadexit.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QLoggingCategory>
#include <QPixmapCache>
#include <QSettings>
#include <QStyleFactory>
#include <QThreadPool>
#include <QtDebug>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

// Declared inside Qt's namespace macros so that the name also matches a Qt built with a custom
// namespace.
QT_BEGIN_NAMESPACE
QStaticPlugin qt_static_plugin_LibrsvgIconEnginePlugin();
QT_END_NAMESPACE

namespace Qsv {

// Version "2.1" with revision "ab12" gives "2.1 (rev ab12)". arg() applies to the literal alone,
// so a percent sign in the version is left untouched.
QString applicationVersionString(const QString& version, const QString& revision)
{
    return revision.isEmpty() ? version : version + QStringLiteral(" (rev %1)").arg(revision);
}

// Qt numbers debug 0, warning 1, critical 2, fatal 3 and info 4, so info needs its own clause.
// Level 0 writes everything, level 1 critical, fatal and info, level 2 fatal only, and level 3 or
// above nothing.
bool stderrHandlerWrites(int level, QtMsgType type)
{
    const int t = int(type);
    return level == 0 || (t >= 0 && t <= 3 && t > level) || (t == 4 && level == 1);
}

QByteArray stderrLine(const QMessageLogContext& context, const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    // Qt leaves file and function null when the build records no message context; the line is then
    // the bare text.
    const char* file = context.file ? context.file : "";
    const char* function = context.function ? context.function : "";
    if (*file || *function) {
        return text + " (" + file + ':' + QByteArray::number(context.line) + ", " + function + ")\n";
    }
    return text + '\n';
}

// Returns the rules as applied: "a=false;b=true" becomes two lines, the separator Qt expects. An
// empty setting leaves the current rules in force.
QString applyLogFilter(const QString& setting)
{
    if (setting.isEmpty()) {
        return {};
    }
    qInfo().noquote() << QStringLiteral("Using QLoggingCategory::setFilterRules: ") + setting;
    QString rules = setting;
    rules.replace(QLatin1Char(';'), QLatin1Char('\n'));
    QLoggingCategory::setFilterRules(rules);
    return rules;
}

void installApplicationFonts()
{
    // Debian has no IBM Plex: pin DejaVu so text looks the same from run to run.
    QFont::insertSubstitution(QStringLiteral("IBM Plex Sans"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("IBM Plex Mono"), QStringLiteral("DejaVu Sans Mono"));
    // Needs the application object. If a font fails to load, the substitutions above still lead to
    // DejaVu.
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/IBMPlexSansregular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/IBMPlexMonoregular.ttf"));
    QFont font(QStringLiteral("IBM Plex Sans"), 10, QFont::Normal, false);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    QApplication::setFont(font);
    font = QApplication::font();
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
}

} // namespace Qsv

void stderrMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The level is read for each message, so a change applies from the next one. Qt aborts after a
    // fatal message even when its line is dropped here.
    if (!Qsv::stderrHandlerWrites(Qsv::LogMessageModel::myTraceLevel, type)) {
        return;
    }
    const QByteArray line = Qsv::stderrLine(context, message);
    // One write per line, so lines of different threads do not interleave.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

QPalette darkGrayPalette()
{
    QPalette palette;
    const QColor white(255, 255, 255);
    const QColor gray_20(192, 192, 192);
    const QColor gray_50(128, 128, 128);
    const QColor gray_65(89, 89, 89);
    const QColor gray_70(77, 77, 77);
    const QColor gray_75(64, 64, 64);
    const QColor gray_85(38, 38, 38);
    const QColor black(0, 0, 0);
    const QColor blue_light(54, 137, 230);
    auto set = [&palette](QPalette::ColorRole role, const QColor& active, const QColor& inactive) {
        palette.setBrush(QPalette::Active, role, QBrush(active, Qt::SolidPattern));
        palette.setBrush(QPalette::Inactive, role, QBrush(inactive, Qt::SolidPattern));
        // darker(105) divides the brightness by 1.05, so an inactive 128 gives a disabled shade of
        // about 122.
        palette.setBrush(QPalette::Disabled, role, QBrush(inactive.darker(105), Qt::SolidPattern));
    };
    set(QPalette::Window, gray_65, gray_65);
    set(QPalette::WindowText, white, white);
    set(QPalette::Base, gray_85, gray_85);
    set(QPalette::AlternateBase, gray_75, gray_75);
    palette.setBrush(QPalette::ToolTipBase, QBrush(black, Qt::SolidPattern));
    palette.setBrush(QPalette::ToolTipText, QBrush(white, Qt::SolidPattern));
    set(QPalette::Text, gray_20, gray_20);
    set(QPalette::Button, gray_70, gray_70);
    set(QPalette::ButtonText, white, white);
    set(QPalette::Highlight, blue_light, gray_50);
    set(QPalette::HighlightedText, white, white);
    // Disabled text well below every enabled text, so a disabled control reads as off; the
    // style etches it with Light, which must not outshine it either.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Must follow the set() calls, which write the Disabled group too: Text would otherwise
        // stay at about 183, close to its enabled 192.
        palette.setBrush(QPalette::Disabled, role, QBrush(gray_50, Qt::SolidPattern));
    }
    palette.setBrush(QPalette::Disabled, QPalette::Light, QBrush(gray_65, Qt::SolidPattern));
    return palette;
}

namespace {

// Bound of the wait for the session's end when the program exits.
constexpr int exitWaitBoundMs = 10000;

// "--server host[:port]": the server the login dialog offers when its history is empty.
QString serverArgument(const QStringList& arguments)
{
    // Matches the whole argument, so "--server=host" is not recognised. With "--server" as the
    // last argument the result is empty.
    const int at = arguments.indexOf(QStringLiteral("--server"));
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

int start_corvanel(int argc, char** argv)
{
    // The static initialiser registers the plugin once, however often this function is called.
    static const bool pluginRegistered = [] {
        qRegisterStaticPluginFunction(qt_static_plugin_LibrsvgIconEnginePlugin());
        return true;
    }();
    Q_UNUSED(pluginRegistered);

    QHash<QString, QString> appConfigHash;
    appConfigHash.insert(QStringLiteral("appConfigName"), QStringLiteral("corvanel"));
    appConfigHash.insert(QStringLiteral("appConfigOrganization"), QStringLiteral("orbwell"));

    // Qt requires context sharing and high-DPI scaling to be set before the application object
    // exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    qInstallMessageHandler(stderrMessageHandler);

    int appArgc = argc;
    Strovex::Application::create(appArgc, argv, appConfigHash);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);

    const Qsm::VersionTexts version = Qsm::versionTexts();
    // Loaded before any widget is built, because tr() looks its text up at the time of the call.
    Qsm::loadTranslation(QStringLiteral("corvanel_"));
    Qsm::loadTranslation(QStringLiteral("qsmcommon_"));
    QCoreApplication::setApplicationVersion(Qsv::applicationVersionString(version.version, version.revision));

    QApplication::setStyle(QStringLiteral("fusion"));
    QCoreApplication::setAttribute(Qt::AA_DontShowIconsInMenus, false);
    const QPalette palette = darkGrayPalette();
    QFile styleSheet(QStringLiteral(":/styles/style.css"));
    QString sheet;
    if (styleSheet.open(QIODevice::ReadOnly)) {
        sheet = QString::fromUtf8(styleSheet.readAll().constData()); // up to the first NUL
    } else {
        // A missing style sheet is not fatal: the program goes on with an empty one.
        qWarning().noquote() << QObject::tr("Unable to open style.css");
    }
    qApp->setStyleSheet(sheet);
    QApplication::setPalette(palette);
    styleSheet.close();
    Qsv::installApplicationFonts();
    Qsv::ScreenFit::follow();
    // The limit is in kilobytes: 102400 is 100 MB.
    QPixmapCache::setCacheLimit(102400);

    QSettings settings;
    Qsv::applyLogFilter(
        settings.value(QStringLiteral("LogFilter"), QStringLiteral("strovex.filetransfer=false")).toString());

    // The proposed server is set before init(), which schedules the first Connect.
    Qsv::QsvMainWindow* window = Qsv::QsvMainWindow::create(nullptr);
    window->setProposedServer(serverArgument(QCoreApplication::arguments()));
    window->init();
    const int code = QApplication::exec();
    // The window goes before the process: the Ice work still queued to it runs now, and
    // later work runs in Ice's own threads, so a logged-out communicator can finish its
    // destroy on the thread pool, which the process waits for on its way out.
    delete Qsv::QsvMainWindow::instance();
    // False means that pool work is still running after the bound. _Exit() then skips the exit
    // handlers and static destructors, which could destroy objects that work still uses; it need
    // not flush streams, hence the explicit fflush().
    if (!QThreadPool::globalInstance()->waitForDone(exitWaitBoundMs)) {
        std::fprintf(stderr, "corvanel: the session did not end within %d s; exiting without it\n",
                     exitWaitBoundMs / 1000);
        std::fflush(stderr);
        std::_Exit(code);
    }
    // The pool's threads may still be ending; the exit handlers destroy what they free.
    Strovex::awaitEndingQtThreads();
    return code;
}
