/*
 * Keeps a button in step with an action through signal connections that exist only while both are
 * set. A change of the action copies its whole state to the button, while clicks and toggles of
 * the button go back to the action. Replacing either side cuts the old link before the pointer
 * changes, then links the new pair.
 */
#include "gui/shared/widgets/common/actionbuttonlinker.h"

namespace Qsv {

ActionButtonLinker::ActionButtonLinker(QAction* action, QAbstractButton* button, QObject* parent)
    : QObject(parent)
    , _action(action)
    , _button(button)
{
    _createLink();
}

void ActionButtonLinker::setAction(QAction* action)
{
    _destroyLink();
    if (_action) {
        // Otherwise the old action's later destruction would still run _actionDestroyed and drop
        // the new action.
        disconnect(_action, nullptr, this, nullptr);
    }
    _action = action;
    if (_action) {
        _createLink();
    } else {
        _clearButton();
    }
}

void ActionButtonLinker::setButton(QAbstractButton* button)
{
    _destroyLink();
    if (_button) {
        disconnect(_button, nullptr, this, nullptr);
    }
    _button = button;
    // The replaced button is not cleared; it keeps the look it last had.
    _createLink();
}

void ActionButtonLinker::_createLink()
{
    if (!_action || !_button) {
        return;
    }
    connect(_action, &QObject::destroyed, this, &ActionButtonLinker::_actionDestroyed);
    connect(_action, &QAction::changed, this, &ActionButtonLinker::_actionChanged);
    connect(_button, &QObject::destroyed, this, &ActionButtonLinker::_buttonDestroyed);
    connect(_button, &QAbstractButton::toggled, this, &ActionButtonLinker::_buttonToggled);
    connect(_button, &QAbstractButton::clicked, _action, &QAction::setChecked);
    connect(_button, &QAbstractButton::clicked, _action, &QAction::trigger);
    _updateButton();
}

void ActionButtonLinker::_destroyLink()
{
    if (!_action || !_button) {
        return;
    }
    disconnect(_action, nullptr, _button, nullptr);
    // The clicked connections have the action itself as receiver, so the disconnects against this
    // object in the setters don't reach them.
    disconnect(_button, nullptr, _action, nullptr);
}

void ActionButtonLinker::_updateButton()
{
    if (!_action || !_button) {
        return;
    }
    _button->setText(_action->text());
    _button->setIcon(_action->icon());
    _button->setToolTip(_action->toolTip());
    _button->setWhatsThis(_action->whatsThis());
    _button->setVisible(_action->isVisible());
    _button->setEnabled(_action->isEnabled());
    // Checkable comes first because setChecked is ignored on a button that isn't checkable. The
    // toggled signal this may raise sets the action to the state it already has, which ends the
    // loop.
    _button->setCheckable(_action->isCheckable());
    _button->setChecked(_action->isChecked());
}

void ActionButtonLinker::_clearButton()
{
    if (!_button) {
        return;
    }
    _button->setText(QString());
    _button->setIcon(QIcon());
    _button->setToolTip(QString());
    _button->setWhatsThis(QString());
    _button->setVisible(false);
    _button->setEnabled(false);
    _button->setCheckable(false);
    _button->setChecked(false);
}

void ActionButtonLinker::_actionChanged() { _updateButton(); }

void ActionButtonLinker::_buttonToggled(bool checked)
{
    if (_action) {
        _action->setChecked(checked);
    }
}

void ActionButtonLinker::_actionDestroyed()
{
    // The action is mid-destruction: drop it without touching its connections.
    _action = nullptr;
    _clearButton();
}

void ActionButtonLinker::_buttonDestroyed() { _button = nullptr; }

} // namespace Qsv
