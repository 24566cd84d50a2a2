/*
 * Ties a QApplication to the framework instance: create() initialises the framework first, the
 * constructor takes its names and translations from it, and notify() looks it up again for each
 * exception instead of keeping a pointer.
 */
#include "strovex/gui/application.h"
#include "strovex/runtime/instance.h"
#include "strovex/runtime/strovexconstants.h"

namespace Strovex {

Application* Application::create(int& argc, char** argv, const QHash<QString, QString>& configuration)
{
    Instance* framework = Strovex::initialize(configuration);
    // Stops before a QApplication is built, so a refused call leaves no application object behind.
    if (!framework)
        return nullptr;
    return new Application(argc, argv, framework);
}

Application::Application(int& argc, char** argv, Instance* instance)
    : QApplication(argc, argv)
{
    const QHash<QString, QString> config = instance->appConfigHash();
    setApplicationName(config.value(appConfigNameKey));
    setOrganizationName(config.value(appConfigOrganizationKey));
    instance->loadTranslations();
}

Application::~Application() = default;

Application* Application::instance() { return qobject_cast<Application*>(QCoreApplication::instance()); }

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (Instance* framework = Strovex::instance())
            framework->handleException();
        // The exception cut delivery short, so the event is reported as not handled.
        return false;
    }
}

} // namespace Strovex

#include "moc_application.cpp"
