#pragma once
// The framework's application object for desktop programs (library strovexGui).

#include "strovexgui/strovexgui_export.h"

#include <QApplication>
#include <QHash>
#include <QString>

namespace Strovex {

class Instance;

// Create it through `create`, once, in the GUI thread, before any widget. The creator
// owns it. Every event goes through `notify`, which hands any escaping exception to the
// framework instance, so a throwing slot or event handler never stops the event loop.
class STROVEXGUI_EXPORT Application : public QApplication
{
    Q_OBJECT
public:
    // Initialises the framework instance from `configuration`, then builds the
    // application object over it. `argc` must outlive the object. Returns null when the
    // framework instance was already initialised (a second call is not supported).
    static Application* create(int& argc, char** argv, const QHash<QString, QString>& configuration);

    // Names the application and organisation from the instance's configuration
    // ("appConfigName", "appConfigOrganization"), then loads the translations.
    Application(int& argc, char** argv, Instance* instance);
    ~Application() override;

    // The running application object if it is a Strovex::Application, else null.
    static Application* instance();

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace Strovex
