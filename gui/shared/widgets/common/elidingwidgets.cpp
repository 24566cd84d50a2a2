#include "gui/shared/widgets/common/elidingwidgets.h"

#include <QAbstractItemView>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace Qsv {

ElidingComboBox::ElidingComboBox(QWidget* parent)
    : QComboBox(parent)
{
    fitNames(this);
}

void ElidingComboBox::fitNames(QComboBox* box)
{
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(24);
    box->view()->setTextElideMode(Qt::ElideMiddle);
    box->setToolTip(box->currentText());
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box](const QString& text) { box->setToolTip(text); });
}

QRect ElidingComboBox::_textRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidingComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, _textRect().width() - 2);
}

void ElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidingComboBox::showPopup()
{
    // Wide enough for the names, but within the screen: a long one is elided there too.
    QAbstractItemView* list = view();
    int width = list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width() + 8;
    if (const QScreen* shown = screen())
        width = qMin(width, shown->availableGeometry().width() - 16);
    list->setMinimumWidth(qMax(width, this->width()));
    QComboBox::showPopup();
}

ElidingLabel::ElidingLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidingLabel::setFullText(const QString& text)
{
    _full = text;
    setToolTip(text);
    updateGeometry();
    _elide();
    // The layout gives it its new room later: the text then follows (resizeEvent); until
    // then it is elided to the room it asks for, not to its old width.
    if (isVisible() && parentWidget() && parentWidget()->layout())
        parentWidget()->layout()->activate();
    _elide();
}

QString ElidingLabel::elided(const QString& text, const QFontMetrics& metrics, int width)
{
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

QSize ElidingLabel::sizeHint() const
{
    // Room for the text up to some forty characters, not for the whole of a long name.
    const QMargins margins = contentsMargins();
    const int full = fontMetrics().horizontalAdvance(_full) + 2 * margin() + margins.left() + margins.right() + 1;
    return QSize(qMin(full, fontMetrics().averageCharWidth() * 40), QLabel::sizeHint().height());
}

QSize ElidingLabel::minimumSizeHint() const
{
    // As much as it asks for: a layout short of room squeezes the fields, not the name.
    return sizeHint();
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _elide();
}

void ElidingLabel::_elide()
{
    // Before its layout has given it room, the room it asks for.
    const int room = testAttribute(Qt::WA_PendingResizeEvent) || !isVisible()
        ? sizeHint().width() - contentsMargins().left() - contentsMargins().right() - 1
        : contentsRect().width();
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, room - 2 * margin());
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace Qsv
