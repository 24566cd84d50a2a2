#pragma once
// A button that stands for an action: it mirrors the action's text, icon, tips,
// visibility, enabled and check state, and a click triggers the action. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QAbstractButton>
#include <QAction>
#include <QObject>

namespace Qsv {

class CORVANELGUI_EXPORT ActionButtonLinker : public QObject
{
    Q_OBJECT
public:
    ActionButtonLinker(QAction* action, QAbstractButton* button, QObject* parent);

    void setAction(QAction* action);
    void setButton(QAbstractButton* button);

protected Q_SLOTS:
    void _actionDestroyed();
    void _actionChanged();
    void _buttonDestroyed();
    void _buttonToggled(bool checked);

private:
    void _createLink();
    void _destroyLink();
    void _updateButton();
    void _clearButton();

    QAction* _action;
    QAbstractButton* _button;
};

} // namespace Qsv
