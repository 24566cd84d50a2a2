#pragma once
// The side lists of the platform monitor window: the mesh (its pick is shown in the
// window's panel), the open sessions, and the entities per node. Each binds its model to
// the client session present at its creation and to every later one, and empties it when
// that session ends. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "gui/shared/widgets/sidebar/sidebarwidgets.h"

#include <QMetaObject>
#include <QPointer>

class QAction;
class QMenu;

namespace QsmClient {
class Session;
}

namespace Qsv {

class PlatformMonitorModel;
class PlatformMonitorWidget;
class SessionsModel;
class EntityInfoModel;

class CORVANELGUI_EXPORT MeshListWidget : public SideBarListWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit MeshListWidget(QWidget* parent = nullptr);
    ~MeshListWidget() override;

    // Binds the list; the window calls it once its form is complete (the list's parent is
    // then the PlatformMonitorContainer).
    void init();
    QString title() const;
    PlatformMonitorModel* model() const { return _model; }

private Q_SLOTS:
    void _sessionConnectedSlot();
    void _sessionDisconnectedSlot();
    void _dataLoadedSlot();

protected:
    void _indexClicked(const QModelIndex& index) override;
    void _indexDoubleClicked(const QModelIndex& index) override;
    void _contextMenuRequested(const QModelIndex& index, const QPoint& position) override;

private:
    void _bind(QsmClient::Session* session);
    void _displayIndex(const QModelIndex& index);

    QPointer<PlatformMonitorWidget> _platformMonitorWidget;
    PlatformMonitorModel* _model;
    QMetaObject::Connection _disconnectedConnection;
};

class CORVANELGUI_EXPORT SessionListWidget : public SideBarListWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit SessionListWidget(QWidget* parent = nullptr);
    ~SessionListWidget() override;

    QString title() const;
    SessionsModel* model() const { return _model; }

private Q_SLOTS:
    void _sessionConnectedSlot();
    void _sessionDisconnectedSlot();

protected:
    void _indexClicked(const QModelIndex&) override {}
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex&, const QPoint&) override {}

private:
    void _bind(QsmClient::Session* session);

    SessionsModel* _model;
    QMetaObject::Connection _disconnectedConnection;
};

class CORVANELGUI_EXPORT EntityInfoListWidget : public SideBarTreeWidget
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit EntityInfoListWidget(QWidget* parent = nullptr);
    ~EntityInfoListWidget() override;

    QString title() const;
    EntityInfoModel* model() const { return _model; }
    QMenu* contextMenu() const { return _contextMenu; }

private Q_SLOTS:
    void _action_ExpandAllSlot();
    void _action_CollapseAllSlot();
    void _sessionConnectedSlot();
    void _sessionDisconnectedSlot();

protected:
    void _indexClicked(const QModelIndex&) override {}
    void _indexDoubleClicked(const QModelIndex&) override {}
    void _contextMenuRequested(const QModelIndex& index, const QPoint& position) override;

private:
    void _bind(QsmClient::Session* session);

    EntityInfoModel* _model;
    QAction* _expandAllAction;
    QAction* _collapseAllAction;
    QMenu* _contextMenu;
    QMetaObject::Connection _disconnectedConnection;
};

} // namespace Qsv
