#pragma once
// Line edits with a small tool button inside their right end; the text never runs
// under it. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QLineEdit>
#include <QPixmap>

class QToolButton;

namespace Qsv {

class CORVANELGUI_EXPORT ButtonLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    ButtonLineEdit(QPixmap pixmap, int size, QWidget* parent = nullptr);

    void setButtonTooltip(const QString& tooltip);
    QToolButton* button() const { return _button; }

public Q_SLOTS:
    void setButtonVisible(bool visible);

Q_SIGNALS:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* _button;
};

// Shows the 14-pixel warning picture in its button.
class CORVANELGUI_EXPORT WarningLineEdit : public ButtonLineEdit
{
    Q_OBJECT
public:
    explicit WarningLineEdit(QWidget* parent = nullptr);
};

// A filter box: a magnifying glass at the left, a clear button while it holds text.
class CORVANELGUI_EXPORT FilterLineEdit : public ButtonLineEdit
{
    Q_OBJECT
public:
    explicit FilterLineEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void _updateClearButton(const QString& text);
};

} // namespace Qsv
