/*
 * Places a tool button over the right end of a line edit and reserves text margin for it, so typed
 * text stops short of the button. The constructor fixes margin and minimum size from the button's
 * size hint, and resizeEvent moves the button whenever the edit changes size. The filter variant
 * adds a picture at the left and ties the button to whether there is text.
 */
#include "gui/shared/widgets/common/buttonlineedit.h"

#include "gui/shared/resources.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

namespace Qsv {

namespace {

int frameWidth(const QWidget* widget) { return widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth); }

} // namespace

ButtonLineEdit::ButtonLineEdit(QPixmap pixmap, int size, QWidget* parent)
    : QLineEdit(parent)
    , _button(new QToolButton(this))
{
    _button->setIconSize(QSize(size, size));
    _button->setIcon(QIcon(pixmap));
    _button->setCursor(Qt::ArrowCursor);
    _button->hide();
    connect(_button, &QToolButton::clicked, this, &ButtonLineEdit::buttonClicked);

    const int fw = frameWidth(this);
    QMargins margins = textMargins();
    // The room is reserved even while the button is hidden, so showing it doesn't shift the text.
    // With a 22x22 size hint and a frame of 2, the margin is 25 and the minimum side 28.
    margins.setRight(_button->sizeHint().width() + fw + 1);
    setTextMargins(margins);
    const QSize msz = minimumSizeHint();
    const int side = _button->sizeHint().height() + 2 * fw + 2;
    setMinimumSize(qMax(msz.width(), side), qMax(msz.height(), side));
}

void ButtonLineEdit::setButtonVisible(bool visible) { _button->setVisible(visible); }

void ButtonLineEdit::setButtonTooltip(const QString& tooltip) { _button->setToolTip(tooltip); }

void ButtonLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const QSize sz = _button->sizeHint();
    const int fw = frameWidth(this);
    const QRect r = rect();
    // In a 200x28 edit with that same button, x is 199 - 2 - 22 - 1 = 174 and y is (27 - 1 - 22) /
    // 2 = 2.
    _button->move(r.right() - fw - sz.width() - 1, (r.bottom() - 1 - sz.height()) / 2);
}

WarningLineEdit::WarningLineEdit(QWidget* parent)
    : ButtonLineEdit(getCachedPixmap(ICON_WARNING_14), 14, parent)
{}

FilterLineEdit::FilterLineEdit(QWidget* parent)
    : ButtonLineEdit(getCachedPixmap(ICON_CLEAN), 16, parent)
{
    connect(this, &ButtonLineEdit::buttonClicked, this, &QLineEdit::clear);
    connect(this, &QLineEdit::textChanged, this, &FilterLineEdit::_updateClearButton);
    // Starts from the current margins so that the right one, set by the base constructor for the
    // button, is kept.
    QMargins margins = textMargins();
    margins.setLeft(frameWidth(this) + 20);
    setTextMargins(margins);
}

void FilterLineEdit::_updateClearButton(const QString& text) { setButtonVisible(!text.isEmpty()); }

void FilterLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    QPixmap glass = getCachedPixmap(ICON_SEARCH);
    if (glass.isNull()) {
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    int top = contents.top();
    // bottom - top is one less than the height: contents 14 high shrink a 16-pixel picture to
    // 14x14, while contents 20 high leave it alone and move it down by 2.
    if (contents.bottom() - contents.top() < glass.height()) {
        glass = glass.scaled(contents.height(), contents.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    } else {
        top += (contents.height() - glass.height()) / 2;
    }
    painter.drawImage(QPoint(contents.left() + 2, top), glass.toImage());
}

} // namespace Qsv
