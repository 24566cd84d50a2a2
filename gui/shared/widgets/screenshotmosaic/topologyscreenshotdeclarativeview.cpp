#include "gui/shared/widgets/screenshotmosaic/topologyscreenshotdeclarativeview.h"

#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QVBoxLayout>

namespace RemoteAccess {

namespace {

// The mosaic's scene has no depth or stencil buffer (below). Qt Quick warns of rendering
// errors for every window whose buffers fall short of its default: the default, Qt's own
// switches, is made the same before any scene exists. The web console's view asks for its
// buffers itself.
void noDepthOrStencilBufferByDefault()
{
    for (const char* name : {"QSG_NO_DEPTH_BUFFER", "QSG_NO_STENCIL_BUFFER"})
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, "1");
}
Q_COREAPP_STARTUP_FUNCTION(noDepthOrStencilBufferByDefault)

} // namespace

MainAnchor::MainAnchor(QObject* parent)
    : QObject(parent)
{}

void MainAnchor::setColor(const QColor& color)
{
    _color = color;
    Q_EMIT colorChanged();
}

void MainAnchor::setWidth(int width)
{
    _width = width;
    Q_EMIT widthChanged();
}

void MainAnchor::setHeight(int height)
{
    _height = height;
    Q_EMIT heightChanged();
}

TopologyScreenshotDeclarativeView::TopologyScreenshotDeclarativeView(ScreenshotModel* model, QWidget* parent)
    : QWidget(parent)
    , _model(model)
{
    _scene = new QQuickView;
    _scene->setFlag(Qt::WindowDoesNotAcceptFocus);
    _scene->setResizeMode(QQuickView::SizeRootObjectToView);
    // A flat scene, drawn back to front: depth and stencil buffers would only be cleared and
    // tested at every pixel of every frame, a good part of a frame on a software rasteriser.
    QSurfaceFormat format = _scene->requestedFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    _scene->setFormat(format);
    // The scene's: it outlives the items bound to it.
    _anchor = new MainAnchor(_scene);
    // The background is the window's clear, not a rectangle drawn over it: one fill of the
    // whole scene less per frame.
    connect(_anchor, &MainAnchor::colorChanged, _scene, [this] { _scene->setColor(_anchor->color()); });
    _anchor->setColor(QGuiApplication::palette().brush(QPalette::Active, QPalette::Base).color());
    QWidget* container = QWidget::createWindowContainer(_scene, this);
    container->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
    _scene->rootContext()->setContextProperty(QStringLiteral("anchor"), _anchor);
    _scene->rootContext()->setContextProperty(QStringLiteral("screenshotModel"), _model);
    if (_model)
        _scene->engine()->addImageProvider(QStringLiteral("modelProvider"), _model->screenshotModelProvider());
    _scene->setSource(QUrl(QStringLiteral("qrc:/qml/remotedisplayscreenshotview.qml")));
    if (_scene->status() != QQuickView::Ready || !_scene->rootObject()) {
        for (const QQmlError& error : _scene->errors())
            qWarning().noquote() << "console mosaic:" << error.toString();
        return;
    }
    connect(_scene->rootObject(), SIGNAL(qmlSignalClicked(QString)), this, SLOT(_clicked(QString)));
}

TopologyScreenshotDeclarativeView::~TopologyScreenshotDeclarativeView() = default;

QQuickWindow* TopologyScreenshotDeclarativeView::quickWindow() const { return _scene; }

QQuickItem* TopologyScreenshotDeclarativeView::rootObject() const { return _scene->rootObject(); }

QImage TopologyScreenshotDeclarativeView::grabFramebuffer() const { return _scene->grabWindow(); }

void TopologyScreenshotDeclarativeView::resizeEvent(QResizeEvent* event)
{
    _anchor->setWidth(event->size().width());
    _anchor->setHeight(event->size().height());
    QWidget::resizeEvent(event);
}

void TopologyScreenshotDeclarativeView::_clicked(const QString& id)
{
    bool ok = false;
    const qint64 console = id.toLongLong(&ok);
    if (ok)
        Q_EMIT screenshotClicked(console);
}

ScreenshotMosaic createScreenshotMosaic(const QUuid& topology, bool canCreateGlContext, QWidget* container)
{
    if (!canCreateGlContext)
        return {};
    ScreenshotMosaic mosaic;
    mosaic.model = new ScreenshotModel(topology, container);
    mosaic.view = new TopologyScreenshotDeclarativeView(mosaic.model, container);
    if (RemoteManager* manager = RemoteManager::instance())
        QObject::connect(manager, &RemoteManager::screenshotChanged, mosaic.model, &ScreenshotModel::screenshotChange);
    return mosaic;
}

} // namespace RemoteAccess
