#pragma once
// A title widget over a content widget, named so a style sheet can draw them as one
// framed box; and a delegate that draws a close cross in one column on hover.

#include "corvanelgui/corvanelgui_export.h"

#include <QStyledItemDelegate>
#include <QWidget>

namespace Qsv {

class CORVANELGUI_EXPORT RoundedFrame : public QWidget
{
    Q_OBJECT
public:
    // Takes both widgets (either may be null); only a complete pair is laid out.
    RoundedFrame(QWidget* titleWidget, QWidget* contentWidget, QWidget* parent = nullptr);
    ~RoundedFrame() override;

private:
    QWidget* _titleWidget;
    QWidget* _contentWidget;
};

// Draws only: clicks in the column are the view's owner's business.
class CORVANELGUI_EXPORT CloseButtonDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    CloseButtonDelegate(int column, QObject* parent = nullptr);

    void setEditable(bool editable) { _editable = editable; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int _column;
    bool _editable = true;
};

} // namespace Qsv
