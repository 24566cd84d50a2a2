/*
 * Puts a list view on a LogFilterModel over the log model and lets tool bar actions choose the
 * message types. While the panel runs, the actions' check states decide both the filter and the
 * global myTraceLevel, through _setFilter(). During construction it is the other way round: the
 * stored level first sets the actions. New rows are followed by a short delayed scroll, but only
 * if the panel is visible and the list stands at its end.
 */
#include "gui/shared/widgets/logmessage/logmessagewidget.h"

#include "gui/corvanel/qsvmainwindow.h"
#include "gui/shared/resources.h"
#include "gui/shared/widgets/logmessage/logmessagemodel.h"

#include "ui_logmessagewidget.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

namespace Qsv {

LogMessageWidget::LogMessageWidget(QWidget* parent, LogMessageModel* model)
    : QWidget(parent)
    , _ui(new Ui_LogMessageWidget)
    , _model(model)
{
    // With neither an argument nor a main window, _model stays null: the list is empty and Clear
    // does nothing.
    if (!_model && QsvMainWindow::instance()) {
        _model = QsvMainWindow::instance()->logMessageModel();
    }
    _ui->setupUi(this);
    _ui->toolBarWidget->setCloseable(false);

    QFont font(QStringLiteral("IBM Plex Mono"), 9, QFont::Normal, false);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setStyleHint(QFont::Monospace);
    _ui->messageListView->setFont(font);
    _ui->messageListView->setAlternatingRowColors(true);
    // One line per row: the list then lays out 100,000 rows without asking each its size.
    _ui->messageListView->setUniformItemSizes(true);

    _proxy = new LogFilterModel(this);
    _proxy->setSourceModel(_model);
    _ui->messageListView->setModel(_proxy);
    connect(_proxy, &QAbstractItemModel::rowsInserted, this, &LogMessageWidget::_triggerScrollToBottom);

    TitleToolBar* bar = _ui->toolBarWidget;
    bar->setBorders(ToolBar::BottomBorder);
    bar->setTitle(QStringLiteral("Filter:"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addToolBarAction(_ui->action_Debug, true);
    bar->addToolBarAction(_ui->action_Warning, true);
    bar->addToolBarAction(_ui->action_Error, true);
    bar->addToolBarAction(_ui->action_Clear, true);
    connect(bar, &ToolBar::closeTriggered, this, &LogMessageWidget::closeTriggered);

    _ui->messageListView->scrollToBottom();

    // The level is turned into check states: 2 unchecks Debug and checks Warning and Error, 4
    // unchecks all three. trigger() flips a checkable action, so it is called just where the state
    // differs.
    const int level = LogMessageModel::myTraceLevel;
    if (_ui->action_Debug->isChecked() != (level <= 0)) {
        _ui->action_Debug->trigger();
    }
    if (_ui->action_Warning->isChecked() != (level <= 2)) {
        _ui->action_Warning->trigger();
    }
    if (_ui->action_Error->isChecked() != (level <= 3)) {
        _ui->action_Error->trigger();
    }
    // Called once by hand, as the actions are connected only afterwards; this way the toggles
    // above do not each rebuild the filter.
    _setFilter();
    connect(_ui->action_Debug, &QAction::triggered, this, &LogMessageWidget::_setFilter);
    connect(_ui->action_Warning, &QAction::triggered, this, &LogMessageWidget::_setFilter);
    connect(_ui->action_Error, &QAction::triggered, this, &LogMessageWidget::_setFilter);

    _ui->action_Clear->setIcon(Resources::getIcon(ICON_CLEAN));
    _ui->action_Warning->setIconText(tr("Warning"));
    _ui->action_Debug->setIconText(tr("Debug"));
    _ui->action_Error->setIconText(tr("Error"));
}

LogMessageWidget::~LogMessageWidget() { delete _ui; }

void LogMessageWidget::_setFilter()
{
    _proxy->setShownTypes((_ui->action_Debug->isChecked() ? LogFilterModel::ShowDebug : 0)
                          | (_ui->action_Warning->isChecked() ? LogFilterModel::ShowWarning : 0)
                          | (_ui->action_Error->isChecked() ? LogFilterModel::ShowError : 0));

    // The first checked type in this order decides: Debug gives 0 whatever the others are, Error
    // alone gives 3, none gives 4.
    int level = 4;
    if (_ui->action_Debug->isChecked()) {
        level = 0;
    } else if (_ui->action_Warning->isChecked()) {
        level = 2;
    } else if (_ui->action_Error->isChecked()) {
        level = 3;
    }
    LogMessageModel::myTraceLevel = level;
    // The filtered list is rebuilt from the top: back to the newest line, so new ones are followed.
    _scrollToBottom();
}

void LogMessageWidget::_triggerScrollToBottom()
{
    // A burst of rows within 50 ms shares one scroll. A hidden panel needs none, since showEvent()
    // scrolls when it appears.
    if (_scrollPending || !isVisible()) {
        return;
    }
    QScrollBar* bar = _ui->messageListView->verticalScrollBar();
    // The user has scrolled up to read, so the list stays where it is.
    if (bar->value() != bar->maximum()) {
        return;
    }
    _scrollPending = true;
    // With this as the context object, the call is dropped if the panel is destroyed before the
    // time is up.
    QTimer::singleShot(50, this, &LogMessageWidget::_scrollToBottom);
}

void LogMessageWidget::_scrollToBottom()
{
    _ui->messageListView->scrollToBottom();
    _scrollPending = false;
}

void LogMessageWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _scrollToBottom();
}

void LogMessageWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        QStringList lines;
        const QModelIndexList selected = _ui->messageListView->selectionModel()->selectedIndexes();
        for (const QModelIndex& index : selected) {
            // The full text, so a message of several lines is copied with its line breaks and not
            // with the display's marks.
            lines.append(_proxy->data(index, LogMessageModel::FullTextRole).toString());
        }
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')), QClipboard::Clipboard);
    }
    QWidget::keyPressEvent(event);
}

// Connected by its name in setupUi(), so renaming this slot or the action breaks the link without
// a compile error. The messages go from the shared model, not just from this panel's view.
void LogMessageWidget::on_action_Clear_triggered()
{
    if (_model) {
        _model->clear();
    }
}

} // namespace Qsv
