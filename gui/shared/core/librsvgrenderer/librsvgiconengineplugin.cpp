// The ".svgh" icon-engine plug-in, linked statically: start-up registers
// qt_static_plugin_LibrsvgIconEnginePlugin() before the first QIcon exists.
#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"

#include <QIconEnginePlugin>

// Defined by moc below; exported for the program's start-up and the test mains.
CORVANELGUI_EXPORT const QStaticPlugin qt_static_plugin_LibrsvgIconEnginePlugin();

class LibrsvgIconEnginePlugin : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QIconEngineFactoryInterface_iid FILE "librsvgiconengine.json")
public:
    QIconEngine* create(const QString& fileName) override { return new Qsv::LibrsvgIconEngine(fileName); }
};

#include "librsvgiconengineplugin.moc"
