/*
 * Maps a display's exact class name to the meta-object of its view class, builds the view through
 * that meta-object and binds it to the display before handing it over.
 */
#include "gui/shared/vanehub/remoteviewfactory.h"

#include "gui/shared/vanehub/display.h"
#include "gui/shared/vanehub/remoteview.h"

#include <QDebug>

namespace RemoteAccess {

RemoteViewFactory::RemoteViewFactory(QObject* parent)
    : QObject(parent)
{
    _views.insert(QString::fromLatin1(ImageDisplay::staticMetaObject.className()), ImageRemoteView::staticMetaObject);
    _views.insert(QString::fromLatin1(WidgetDisplay::staticMetaObject.className()), WidgetRemoteView::staticMetaObject);
}

RemoteViewFactory::~RemoteViewFactory() = default;

RemoteView* RemoteViewFactory::createRemoteView(Display* display)
{
    if (!display)
        return nullptr;
    const auto row = _views.constFind(QString::fromLatin1(display->metaObject()->className()));
    if (row == _views.constEnd()) {
        qDebug() << tr("the factory does not contains this type of display");
        return nullptr;
    }
    // This works because the view constructors are Q_INVOKABLE with a defaulted parent; otherwise
    // newInstance yields null and so does this method.
    QObject* object = row->newInstance();
    auto* view = qobject_cast<RemoteView*>(object);
    if (!view) {
        delete object;
        return nullptr;
    }
    view->setDisplay(display);
    return view;
}

} // namespace RemoteAccess
