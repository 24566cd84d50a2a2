/*
 * Keeps a column of buttons numbered by position and tracks which one is current. Clicks and both
 * setCurrentButton overloads end in the same pointer overload, which moves the check mark and then
 * emits the position.
 */
#include "gui/shared/widgets/common/dialogbuttonlistwidget.h"

#include "ui_dialogbuttonlistwidget.h"

#include <QToolButton>

namespace Qsv {

void clearLayout(QLayout* layout)
{
    if (!layout) {
        return;
    }
    while (layout->count() > 1) {
        QLayoutItem* item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
}

DialogButtonListWidget::DialogButtonListWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_DialogButtonListWidget)
{
    ui->setupUi(this);
}

DialogButtonListWidget::~DialogButtonListWidget() { delete ui; }

void DialogButtonListWidget::addButton(QToolButton* button)
{
    button->setAutoRaise(true);
    // Buttons are never removed singly, so the size is the next free key: the third button gets 2.
    const int position = _buttons.size();
    _buttons.insert(position, button);
    ui->verticalLayout->insertWidget(position, button);
    connect(button, &QToolButton::clicked, this, &DialogButtonListWidget::_toolButtonClickedSlot);
    if (position == 0) {
        _currentButton = button;
        button->setChecked(true);
    }
}

void DialogButtonListWidget::setCurrentButton(QToolButton* toolButton)
{
    // Unchecking first and checking last also covers a click on the current button, which ends up
    // checked again and is reported again.
    if (_currentButton) {
        _currentButton->setChecked(false);
    }
    _currentButton = toolButton;
    toolButton->setChecked(true);
    const int position = _buttons.key(toolButton, -1);
    // A button that was never added still becomes current, but without a signal.
    if (position != -1) {
        Q_EMIT currentButtonChanged(position);
    }
}

void DialogButtonListWidget::setCurrentButton(int index)
{
    if (QToolButton* button = _buttons.value(index, nullptr)) {
        setCurrentButton(button);
    }
}

void DialogButtonListWidget::clear()
{
    _buttons.clear();
    _currentButton = nullptr;
    clearLayout(ui->verticalLayout);
}

void DialogButtonListWidget::_toolButtonClickedSlot()
{
    if (auto* button = qobject_cast<QToolButton*>(sender())) {
        setCurrentButton(button);
    }
}

} // namespace Qsv
