/*
 * Builds a collapsible section and keeps the labels of its rows at one width. The constructor puts
 * a content widget with a SpoilerFormLayout inside a scroll area that starts hidden, and a click
 * on the toggle button shows or hides that area. Rows go into the layout that scrollAreaLayout()
 * returns, which measures its labels again whenever it is invalidated.
 */
#include "gui/shared/widgets/common/spoilerwidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

namespace Qsv {

void SpoilerFormLayout::invalidate()
{
    QVBoxLayout::invalidate();
    int widest = 0;
    QList<QLabel*> labels;
    for (int i = 0; i < count(); ++i) {
        auto* row = qobject_cast<QHBoxLayout*>(itemAt(i)->layout());
        // A row takes part when it has two items or more and starts with a QLabel; a lone widget
        // in a row keeps its own width. With size hints of 40 and 90, both labels become 90 wide.
        if (!row || row->count() <= 1) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(row->itemAt(0)->widget())) {
            labels.append(label);
            widest = qMax(widest, label->sizeHint().width());
        }
    }
    for (QLabel* label : qAsConst(labels)) {
        // setFixedWidth invalidates again; an unchanged width stops there.
        if (label->minimumWidth() != widest || label->maximumWidth() != widest) {
            label->setFixedWidth(widest);
        }
    }
}

SpoilerWidget::SpoilerWidget(QWidget* parent)
    : QWidget(parent)
    , _scrollArea(new QScrollArea)
    , _toggleButton(new QToolButton(this))
    , _gridLayout(new QGridLayout(this))
{
    _toggleButton->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    _toggleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toggleButton->setArrowType(Qt::RightArrow);
    _toggleButton->setCursor(Qt::PointingHandCursor);
    _toggleButton->setText(tr("Show advanced properties"));
    _toggleButton->setCheckable(true);
    _toggleButton->setChecked(false);

    _gridLayout->setVerticalSpacing(1);
    _gridLayout->setContentsMargins(0, 0, 0, 0);
    _gridLayout->addWidget(_toggleButton, 0, 0, 1, 1);

    auto* content = new QWidget(this);
    content->setLayout(new SpoilerFormLayout(content));

    _scrollArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _scrollArea->setMaximumHeight(250);
    _scrollArea->setWidget(content);
    _scrollArea->setWidgetResizable(true);
    _gridLayout->addWidget(_scrollArea, 1, 0, 1, 3);

    QScrollArea* area = _scrollArea;
    // clicked follows the user and click(), not setChecked(): code that calls setChecked() leaves
    // the arrow and the area as they were.
    connect(_toggleButton, &QToolButton::clicked, _toggleButton, [button = _toggleButton, area](bool checked) {
        button->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        area->setVisible(checked);
    });
    _scrollArea->setFrameShape(QFrame::NoFrame);
    _scrollArea->hide();
}

QVBoxLayout* SpoilerWidget::scrollAreaLayout() const
{
    return qobject_cast<QVBoxLayout*>(_scrollArea->widget()->layout());
}

} // namespace Qsv
