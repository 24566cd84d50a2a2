/*
 * Lays out fixed-height tool bars in which the order of insertion decides the places: the leading
 * gap goes in first and Close after it. TitleToolBar then puts its title and a gap of the largest
 * width in front of Close, or appends them when there is none. It keeps the actions of both as
 * anchors for addToolBarAction().
 */
#include "gui/shared/widgets/common/toolbar.h"

#include "gui/shared/resources.h"

#include <QLabel>

namespace Qsv {

ToolBar::ToolBar(QWidget* parent, bool closeable, int leftMargin)
    : QToolBar(parent)
    , _leftMargin(leftMargin)
{
    setMinimumHeight(34);
    setMaximumHeight(34);
    setIconSize(QSize(16, 16));
    _leftSpacer = insertSpacer(nullptr, _leftMargin);
    setCloseable(closeable);
}

ToolBar::~ToolBar() { delete _closeAction; }

void ToolBar::setCloseable(bool closeable)
{
    if (closeable && !_closeAction) {
        _closeAction = new QAction(Resources::getIcon(ICON_CROSS), tr("Close"), this);
        _closeAction->setToolTip(tr("Close"));
        connect(_closeAction, &QAction::triggered, this, &ToolBar::closeTriggered);
        addAction(_closeAction);
    } else if (!closeable && _closeAction) {
        // Deleting a QAction also takes it off the bar; the null lets a later setCloseable(true)
        // create a new one, appended at the end.
        delete _closeAction;
        _closeAction = nullptr;
    }
}

QAction* ToolBar::insertSpacer(QAction* before, int width)
{
    auto* gap = new QWidget(this);
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    const int w = width == -1 ? QWIDGETSIZE_MAX : width;
    gap->setMinimumWidth(w);
    gap->setMaximumWidth(w);
    return before ? insertWidget(before, gap) : addWidget(gap);
}

void ToolBar::setBorders(Borders borders)
{
    if (borders != _borders) {
        _borders = borders;
        update();
    }
}

TitleToolBar::TitleToolBar(QWidget* parent, bool closeable)
    : ToolBar(parent, closeable, 2)
{
    setMinimumHeight(26);
    setMaximumHeight(26);
    _titleLabel = new QLabel(this);
    _titleLabel->setProperty("class", QStringLiteral("toolbar__title"));
    if (closeAction()) {
        _titleAction = insertWidget(closeAction(), _titleLabel);
        _titleSpacer = insertSpacer(closeAction(), -1);
    } else {
        _titleAction = addWidget(_titleLabel);
        _titleSpacer = insertSpacer(nullptr, -1);
    }
}

void TitleToolBar::setTitle(QString title) { _titleLabel->setText(title); }

QString TitleToolBar::title() const { return _titleLabel->text(); }

void TitleToolBar::addToolBarAction(QAction* action, bool afterTitle)
{
    // insertAction() puts the action directly before its anchor, so calls keep their order: A and
    // B before the title, then C after it, give A, B, title, C, gap.
    insertAction(afterTitle ? _titleSpacer : _titleAction, action);
}

} // namespace Qsv
