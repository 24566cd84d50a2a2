#include "gui/shared/widgets/screenshotmosaic/topologyscreenshotdeclarativeview.h"

#include "gui/shared/vanehub/remotemanager.h"
#include "gui/shared/widgets/screenshotmosaic/screenshotmodel.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QResizeEvent>

namespace RemoteAccess {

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
    : QQuickWidget(parent)
    , _model(model)
{
    _anchor = new MainAnchor(this);
    _anchor->setColor(QGuiApplication::palette().brush(QPalette::Active, QPalette::Base).color());
    rootContext()->setContextProperty(QStringLiteral("anchor"), _anchor);
    rootContext()->setContextProperty(QStringLiteral("screenshotModel"), _model);
    if (_model)
        engine()->addImageProvider(QStringLiteral("modelProvider"), _model->screenshotModelProvider());
    setSource(QUrl(QStringLiteral("qrc:/qml/remotedisplayscreenshotview.qml")));
    if (status() != QQuickWidget::Ready || !rootObject()) {
        for (const QQmlError& error : errors())
            qWarning().noquote() << "console mosaic:" << error.toString();
        return;
    }
    connect(rootObject(), SIGNAL(qmlSignalClicked(QString)), this, SLOT(_clicked(QString)));
}

TopologyScreenshotDeclarativeView::~TopologyScreenshotDeclarativeView() = default;

void TopologyScreenshotDeclarativeView::resizeEvent(QResizeEvent* event)
{
    _anchor->setWidth(event->size().width());
    _anchor->setHeight(event->size().height());
    QQuickWidget::resizeEvent(event);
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
