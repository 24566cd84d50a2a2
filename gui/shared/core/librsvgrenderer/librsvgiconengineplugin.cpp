// The ".svgh" icon-engine plug-in, linked statically: start-up registers
// qt_static_plugin_LibrsvgIconEnginePlugin() before the first QIcon exists.
#include "gui/shared/core/librsvgrenderer/librsvgrenderer.h"

#include <QIconEnginePlugin>

class LibrsvgIconEnginePlugin : public QIconEnginePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QIconEngineFactoryInterface_iid FILE "librsvgiconengine.json")
public:
    QIconEngine* create(const QString& fileName) override { return new Qsv::LibrsvgIconEngine(fileName); }
};

#include "librsvgiconengineplugin.moc"
