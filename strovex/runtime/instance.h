#pragma once
// The framework's process-wide object: base Ice properties, configuration file,
// user-interface language, translations, and the handling of exceptions that escape
// event delivery.

#include "strovex/strovex_export.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace Ice {
class Properties;
}
class QTranslator;

namespace Strovex {

// Thread: created and used in the main thread; `props` may be called from any thread
// once start-up is over. Lifetime: the singleton made by `initialize` lives until the
// process ends.
class STROVEX_EXPORT Instance : public QObject
{
    Q_OBJECT
public:
    // Reads the group "Ice" of the configuration file named by "appConfigFilename" into
    // `properties`. Programs go through `Strovex::initialize`.
    Instance(std::shared_ptr<Ice::Properties> properties, const QHash<QString, QString>& config);
    ~Instance() override;

    const QHash<QString, QString>& appConfigHash() const { return _appConfigHash; }
    // The framework configuration file (INI, UTF-8); empty when none is configured.
    QString configFileName() const;
    // A fresh clone of the base properties for the caller to extend.
    std::shared_ptr<Ice::Properties> props() const;
    // "Lang" of group "Strovex" (configuration file, else default settings), else the
    // system locale's name.
    QString applicationLanguage() const;

    // Installs the catalogue directory/name<language> in the application; a missing
    // catalogue is logged unless the language is English. Needs the application object.
    void loadTranslation(const QString& name, const QString& directory);
    // Qt's own catalogue, then the framework's.
    void loadTranslations();

    // Call only from inside a catch handler: logs the exception being handled on
    // "strovex.app" (debug) and swallows it; a lost Ice connection also emits
    // `connectionExceptionCaught`.
    void handleException();

Q_SIGNALS:
    void connectionExceptionCaught();

private:
    std::shared_ptr<Ice::Properties> _properties;
    QHash<QString, QString> _appConfigHash;
    QTranslator* _translator = nullptr;
};

// Creates the singleton from the application configuration hash; null (and a warning)
// when it exists already. Main thread, before any other use of the framework.
STROVEX_EXPORT Instance* initialize(const QHash<QString, QString>& config);

// The singleton; null before `initialize`.
STROVEX_EXPORT Instance* instance();

} // namespace Strovex
