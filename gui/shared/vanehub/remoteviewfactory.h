#pragma once
// Makes the view of a console by the class of its display.

#include "vanehub/vanehub_export.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>

namespace RemoteAccess {

class Display;
class RemoteView;

class VANEHUB_EXPORT RemoteViewFactory : public QObject
{
    Q_OBJECT

public:
    explicit RemoteViewFactory(QObject* parent = nullptr);
    ~RemoteViewFactory() override;

    // A new parentless view bound to `display`, or null for a display class without a
    // view (exact class name, no base classes). The caller owns the view.
    RemoteView* createRemoteView(Display* display);

private:
    QHash<QString, QMetaObject> _views;
};

} // namespace RemoteAccess
