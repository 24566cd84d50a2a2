#pragma once
// The column of page buttons beside a settings dialog: exactly one is current (checked);
// a click or setCurrentButton reports the new current position. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QHash>
#include <QWidget>

class QLayout;
class QToolButton;
class Ui_DialogButtonListWidget;

namespace Qsv {

// Removes and deletes every item of `layout` but the last.
void clearLayout(QLayout* layout);

class CORVANELGUI_EXPORT DialogButtonListWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DialogButtonListWidget(QWidget* parent = nullptr);
    ~DialogButtonListWidget() override;

    // Appends below the others; the first button added becomes current (no signal).
    void addButton(QToolButton* button);
    QToolButton* currentButton() const { return _currentButton; }
    void setCurrentButton(QToolButton* toolButton);
    void clear();

Q_SIGNALS:
    void currentButtonChanged(int index);

public Q_SLOTS:
    void setCurrentButton(int index);

private Q_SLOTS:
    void _toolButtonClickedSlot();

private:
    Ui_DialogButtonListWidget* ui;
    QHash<int, QToolButton*> _buttons;
    QToolButton* _currentButton = nullptr;
};

} // namespace Qsv
