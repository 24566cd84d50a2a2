#pragma once
// The mosaic of a topology's consoles: a Qt Quick scene showing each console's latest
// screenshot with the machine's name; hovering enlarges a picture, clicking asks for the
// console's tab. Include only from the mosaic's sources, its tests and the workspace.

#include "corvanelgui/corvanelgui_export.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QUuid>
#include <QWidget>

class QQuickItem;
class QQuickView;
class QQuickWindow;

namespace RemoteAccess {

class ScreenshotModel;

// Carries the widget's size and background colour into the scene. Each setter emits its
// signal every time, also for an unchanged value.
class CORVANELGUI_EXPORT MainAnchor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int width READ getWidth WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int height READ getHeight WRITE setHeight NOTIFY heightChanged)

public:
    explicit MainAnchor(QObject* parent = nullptr);

    QColor color() const { return _color; }
    void setColor(const QColor& color);
    int getWidth() const { return _width; }
    void setWidth(int width);
    int getHeight() const { return _height; }
    void setHeight(int height);

Q_SIGNALS:
    void colorChanged();
    void widthChanged();
    void heightChanged();

private:
    QColor _color = Qt::black;
    int _width = 10;
    int _height = 10;
};

// Loads "qrc:/qml/remotedisplayscreenshotview.qml" over `model` (not owned); the scene's
// engine takes the model's image provider. A scene that fails to load is logged and the
// widget stays empty. The scene is drawn in a window of its own, embedded in this widget:
// a QQuickWidget would draw it into a texture that the whole top-level window is then
// composed from on every frame, twice the fill work of the scene itself. The scene's
// window takes no keyboard focus, so the main window's shortcuts keep working over it.
class CORVANELGUI_EXPORT TopologyScreenshotDeclarativeView : public QWidget
{
    Q_OBJECT

public:
    TopologyScreenshotDeclarativeView(ScreenshotModel* model, QWidget* parent);
    ~TopologyScreenshotDeclarativeView() override;

    MainAnchor* anchor() const { return _anchor; }
    ScreenshotModel* model() const { return _model; }
    // The scene's window, which receives the pointer over the mosaic, and its root item.
    QQuickWindow* quickWindow() const;
    QQuickItem* rootObject() const;
    // The scene as last drawn.
    QImage grabFramebuffer() const;

Q_SIGNALS:
    void screenshotClicked(qint64 id);

protected:
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void _clicked(const QString& id);

private:
    MainAnchor* _anchor = nullptr;
    ScreenshotModel* _model = nullptr;
    // Owned by its container, a child of this widget.
    QQuickView* _scene = nullptr;
};

// The mosaic page of one topology's container, fed with every console screenshot the
// console manager publishes. Without an OpenGL context (the main window's
// canCreateGlContext) there is no mosaic: both members are null. The container adds and
// removes the rows of its consoles (model->addView / removeView as they open and end)
// and connects view->screenshotClicked to its console tab bar's focusTabByEntityId.
struct ScreenshotMosaic
{
    ScreenshotModel* model = nullptr;
    TopologyScreenshotDeclarativeView* view = nullptr;
};
CORVANELGUI_EXPORT ScreenshotMosaic createScreenshotMosaic(const QUuid& topology, bool canCreateGlContext,
                                                           QWidget* container);

} // namespace RemoteAccess
