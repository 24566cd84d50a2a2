/*
 * Sets up the one Instance of the process and does its work on configuration, language and
 * exceptions. initialize tunes the allocator, builds the object and publishes it through
 * theInstance, which instance hands out. The constructor copies the file's Ice group into the base
 * properties once, whereas the language is read again at each call of applicationLanguage. Both
 * translation loaders build their file names from that language, so they need the configuration in
 * place and an application object to install into.
 */
#include "strovex/runtime/instance.h"
#include "strovex/runtime/largeblocks.h"
#include "strovex/runtime/logcategories.h"
#include "strovex/runtime/strovexconstants.h"

#include <Ice/Initialize.h>
#include <Ice/LocalException.h>
#include <Ice/Properties.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <exception>

#include <malloc.h>

namespace Strovex {

namespace {

// Set once during start-up, before any other framework thread exists; read-only after.
Instance* theInstance = nullptr;

} // namespace

bool keepLargeBlocks()
{
    // Setting either threshold through mallopt also ends glibc's own dynamic adjustment, so any
    // malloc tunable in the environment keeps both calls from running.
    if (qEnvironmentVariable("GLIBC_TUNABLES").contains(QLatin1String("glibc.malloc."))) {
        return false;
    }
    // mallopt returns 1 on success; if the first call is refused, the second is not made and the
    // trim threshold stays as it was.
    return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
}

Instance* initialize(const QHash<QString, QString>& config)
{
    keepLargeBlocks();
    if (theInstance) {
        qCWarning(appLogCat, "Instance::initialize() should only be called once");
        return nullptr;
    }
    // The pointer is assigned only after the constructor returns, so instance() is still null for
    // anything that runs inside it.
    theInstance = new Instance(Ice::createProperties(), config);
    return theInstance;
}

Instance* instance() { return theInstance; }

Instance::Instance(std::shared_ptr<Ice::Properties> properties, const QHash<QString, QString>& config)
    : _properties(std::move(properties))
    , _appConfigHash(config)
{
    const QString fileName = configFileName();
    if (fileName.isEmpty())
        return;
    QSettings settings(fileName, QSettings::IniFormat);
    // The codec must be set before the first key is read, or non-ASCII values are decoded wrongly.
    settings.setIniCodec("UTF-8");
    settings.beginGroup(QStringLiteral("Ice"));
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        _properties->setProperty(key.toUtf8().toStdString(), settings.value(key).toString().toUtf8().toStdString());
    }
}

Instance::~Instance()
{
    // Only Qt's own catalogue is owned here; the translators from loadTranslation are children of
    // the application object.
    if (_translator) {
        QCoreApplication::removeTranslator(_translator);
        delete _translator;
    }
}

QString Instance::configFileName() const { return _appConfigHash.value(appConfigFilenameKey); }

std::shared_ptr<Ice::Properties> Instance::props() const { return _properties->clone(); }

QString Instance::applicationLanguage() const
{
    const QString key = QStringLiteral("Strovex/Lang");
    QString language;
    const QString fileName = configFileName();
    if (!fileName.isEmpty()) {
        QSettings settings(fileName, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        language = settings.value(key).toString();
    } else {
        language = QSettings().value(key).toString();
    }
    // A configuration file without the key leads straight here, without a look at the default
    // settings; the system then gives a name such as "de_DE".
    if (language.isEmpty())
        language = QLocale::system().name();
    return language;
}

void Instance::loadTranslation(const QString& name, const QString& directory)
{
    const QString language = applicationLanguage();
    const QString path = directory + QDir::separator() + name + language;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // For "strovex_" and "de_DE", QTranslator also tries shorter names, so a catalogue
    // strovex_de.qm serves this language too.
    if (translator->load(path)) {
        QCoreApplication::installTranslator(translator);
        return;
    }
    // The C locale and English ask for no translation: the texts are English already.
    const bool asked = !language.isEmpty() && language != QLatin1String("C") && language != QLatin1String("POSIX")
                       && language.left(2) != QLatin1String("en");
    if (asked)
        qCritical("%s", qUtf8Printable(QObject::tr("The translation file %1 can not be loaded").arg(path)));
    delete translator;
}

void Instance::loadTranslations()
{
    if (_translator) {
        QCoreApplication::removeTranslator(_translator);
        delete _translator;
    }
    _translator = new QTranslator;
    _translator->load(QStringLiteral("qt_") + applicationLanguage(),
                      QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(_translator);
    // Installed after Qt's catalogue because the translator installed last is searched first.
    loadTranslation(QStringLiteral("strovex_"),
                    QStringLiteral("%1/share/strovex/translations").arg(QStringLiteral("/usr")));
}

void Instance::handleException()
{
    // Outside a catch handler a bare rethrow would terminate the process.
    if (!std::current_exception())
        return;
    // The rethrow lets the handlers sort the exception by type, from derived to base;
    // Ice::Exception placed first would swallow lost connections without the signal. A refused
    // connection takes the second branch and emits nothing.
    try {
        throw;
    } catch (const Ice::ConnectionLostException&) {
        qCDebug(appLogCat, "caught ConnectionLost exception");
        Q_EMIT connectionExceptionCaught();
    } catch (const Ice::Exception& e) {
        qCDebug(appLogCat, "caught Ice exception: %s\n%s", e.ice_id().c_str(), e.ice_stackTrace().c_str());
    } catch (const std::exception& e) {
        qCDebug(appLogCat, "exception caught:\n%s", e.what());
    } catch (...) {
        qCDebug(appLogCat, "unknown exception caught");
    }
}

} // namespace Strovex

#include "moc_instance.cpp"
