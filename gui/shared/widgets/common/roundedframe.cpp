/*
 * Stacks a title above a content widget under fixed object names, and deletes both with the frame.
 * The delegate paints the normal item first, then a cross over it in the hovered cell of its
 * column while editable.
 */
#include "gui/shared/widgets/common/roundedframe.h"

#include "gui/shared/resources.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace Qsv {

RoundedFrame::RoundedFrame(QWidget* titleWidget, QWidget* contentWidget, QWidget* parent)
    : QWidget(parent)
    , _titleWidget(titleWidget)
    , _contentWidget(contentWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    if (titleWidget && contentWidget) {
        titleWidget->setObjectName(QStringLiteral("titleWidget"));
        contentWidget->setObjectName(QStringLiteral("contentWidget"));
        layout->addWidget(titleWidget);
        layout->addWidget(contentWidget);
    }
}

RoundedFrame::~RoundedFrame()
{
    // The content may own or be the title's child; guard the second delete.
    QPointer<QWidget> content = _contentWidget;
    // Deleted by hand because a widget passed without its partner is never added to the layout, so
    // the constructor gives it no parent.
    delete _titleWidget;
    delete content.data();
}

CloseButtonDelegate::CloseButtonDelegate(int column, QObject* parent)
    : QStyledItemDelegate(parent)
    , _column(column)
{}

void CloseButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != _column || !_editable || !(option.state & QStyle::State_MouseOver)) {
        return;
    }
    const int h = option.rect.height();
    // right() is the last pixel inside the cell: at x 0, 100 wide and 20 high, the square covers x
    // 79 to 98.
    const QRect square(option.rect.right() - h, option.rect.top(), h, h);
    Resources::getIcon(ICON_CROSS).paint(painter, square, Qt::AlignRight | Qt::AlignVCenter, QIcon::Normal, QIcon::Off);
}

} // namespace Qsv
