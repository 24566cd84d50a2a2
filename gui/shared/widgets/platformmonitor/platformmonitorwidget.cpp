/*
 * Shows one MonitorItem in a title and five frames and limits how often its changes are drawn. The
 * constructor lays the frames into a two-column grid with _addFrame() and _nextCell(), which share
 * the cell held in _row and _column. After that, a new item, the loss of the item, a change and
 * the refresh timer lead to _displayCurrentItem(), which hands the current item, or null, to the
 * title and the frames. The container builds the window's form and only then starts the mesh list,
 * which feeds the panel.
 */
#include "gui/shared/widgets/platformmonitor/platformmonitorwidget.h"

#include "gui/shared/core/common/platformmonitormodel.h"
#include "gui/shared/widgets/common/roundedframe.h"
#include "gui/shared/widgets/common/toolbar.h"
#include "gui/shared/widgets/platformmonitor/monitorframes.h"
#include "gui/shared/widgets/platformmonitor/platformmonitorlists.h"

#include "ui_platformmonitorcontainer.h"
#include "ui_platformmonitorwidget.h"

#include <QLabel>
#include <QSpacerItem>
#include <QTimer>

namespace Qsv {

PlatformMonitorWidget::PlatformMonitorWidget(QWidget* parent)
    : QWidget(parent)
    , _ui(new Ui::PlatformMonitorWidget)
{
    _ui->setupUi(this);
    _ui->toolBarWidget->setCloseable(false);
    // The title carries a server's name: never markup.
    if (auto* titleLabel = _ui->toolBarWidget->findChild<QLabel*>())
        titleLabel->setTextFormat(Qt::PlainText);
    // In a selector Qt writes the :: of a class name as --, so Qsv--RoundedFrame matches
    // Qsv::RoundedFrame.
    setStyleSheet(QStringLiteral(
        "Qsv--RoundedFrame > QWidget { padding:8px; border:2px solid black;}"
        "Qsv--RoundedFrame #contentWidget { border-bottom-right-radius:10px; border-bottom-left-radius:10px;}"
        "Qsv--RoundedFrame #titleWidget { border-top-right-radius:10px; border-top-left-radius:10px; "
        "background-color: #233576;}"));

    _generalWidget = new GeneralInformationWidget(this);
    // General goes to row 0, column 0, and _addFrame() moves on to column 1. The extra step below
    // skips that cell, so the other four frames fill rows 1 and 2.
    _addFrame(tr("General"), _generalWidget);
    // General stands alone in the first row.
    _nextCell();
    _systemWidget = new SystemInformationWidget(this);
    _addFrame(tr("System information"), _systemWidget);
    _settingsWidget = new QuellinSettingsWidget(this);
    _addFrame(tr("quellin settings"), _settingsWidget);
    _hardwareWidget = new HardwareMonitoringWidget(this);
    _addFrame(tr("Hardware monitoring"), _hardwareWidget);
    _monitoringWidget = new QuellinMonitoringWidget(this);
    _addFrame(tr("quellin monitoring"), _monitoringWidget);
    // With four frames after General the last step has already wrapped to row 3, column 0, and
    // nothing is left to do; an odd number would leave a half-filled row to close. The spacer thus
    // gets a row of its own and takes the spare height below the frames.
    if (_column != 0) {
        ++_row;
        _column = 0;
    }
    _ui->informationLayout->addItem(new QSpacerItem(2, 4, QSizePolicy::Minimum, QSizePolicy::Expanding), _row, _column,
                                    1, 1);
    _refreshTimer = new QTimer(this);
    _refreshTimer->setSingleShot(true);
    connect(_refreshTimer, &QTimer::timeout, this, [this] {
        _displayCurrentItem();
        _lastChangeShown.start();
    });
    // Comes last, as it uses the timer and the five frames, and draws the state without an item.
    setMonitorItem(nullptr);
}

// Deletes only the form's struct of pointers; the widgets it names are children and go with the
// QWidget.
PlatformMonitorWidget::~PlatformMonitorWidget() { delete _ui; }

TitleToolBar* PlatformMonitorWidget::titleBar() const { return _ui->toolBarWidget; }

MonitorItem* PlatformMonitorWidget::monitorItem() const { return _currentItem.data(); }

void PlatformMonitorWidget::setMonitorItem(MonitorItem* item)
{
    // Also needed when the same item is set again: otherwise each call would add another pair of
    // connections, and one change would run the slot twice.
    if (_currentItem)
        disconnect(_currentItem, nullptr, this, nullptr);
    _currentItem = item;
    // A pending refresh was meant for the previous item, and this call draws at once.
    // _lastChangeShown is left running, so the interval carries over to the new item.
    _refreshTimer->stop();
    if (item) {
        connect(item, &QObject::destroyed, this, &PlatformMonitorWidget::_currentItemDestroyedSlot);
        connect(item, &MonitorItem::dataChanged, this, &PlatformMonitorWidget::_currentItemDataChangedSlot);
    }
    _displayCurrentItem();
}

void PlatformMonitorWidget::_currentItemDestroyedSlot()
{
    // When destroyed is emitted only the QObject part of the item is left, so nothing may be read
    // from it: the title and the frames are given null.
    _currentItem = nullptr;
    _refreshTimer->stop();
    _displayCurrentItem();
}

void PlatformMonitorWidget::_currentItemDataChangedSlot()
{
    // The mesh summary changes with every server's figures (a hundred nodes push a hundred
    // changes a second) and each refresh lays out every changed table again: changes that
    // come within the interval are shown together. Servers sample once a second.
    if (_refreshTimer->isActive())
        return;
    // The clock is invalid until a first change is shown, so that one is drawn at once. After a
    // draw at 0 ms, a change at 300 ms starts the timer for 700 ms, one at 500 ms finds it running
    // and returns, and the draw at about 1000 ms covers both.
    if (!_lastChangeShown.isValid() || _lastChangeShown.elapsed() >= refreshInterval) {
        _displayCurrentItem();
        _lastChangeShown.start();
        return;
    }
    _refreshTimer->start(int(refreshInterval - _lastChangeShown.elapsed()));
}

void PlatformMonitorWidget::_displayCurrentItem()
{
    MonitorItem* item = _currentItem.data();
    _setTitle(item ? item->getName() : QString());
    _generalWidget->setMonitorItem(item);
    _systemWidget->setMonitorItem(item);
    _settingsWidget->setMonitorItem(item);
    _hardwareWidget->setMonitorItem(item);
    _monitoringWidget->setMonitorItem(item);
}

void PlatformMonitorWidget::_setTitle(const QString& name)
{
    QString title = tr("Platform monitoring");
    // A null name stands for no item; an item whose name is empty but not null still gets the
    // colon.
    if (!name.isNull())
        title += QStringLiteral(": ") + name;
    _ui->toolBarWidget->setTitle(title);
}

void PlatformMonitorWidget::_addFrame(const QString& title, QWidget* content)
{
    auto* titleBar = new TitleToolBar(this, false);
    titleBar->setTitle(title);
    titleBar->setFixedHeight(36);
    auto* frame = new RoundedFrame(titleBar, content, this);
    _ui->informationLayout->addWidget(frame, _row, _column, 1, 1);
    _nextCell();
}

void PlatformMonitorWidget::_nextCell()
{
    // With two columns the cells run (0,0), (0,1), (1,0), (1,1), so _row and _column name the next
    // free cell after each step.
    ++_column;
    if (_column == _columnCount) {
        ++_row;
        _column = 0;
    }
}

PlatformMonitorContainer::PlatformMonitorContainer(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , _ui(new Ui::PlatformMonitorContainer)
{
    _ui->setupUi(this);
    // The mesh list finds the panel through this window: the form must be complete.
    _ui->meshListWidget->init();
}

PlatformMonitorContainer::~PlatformMonitorContainer() { delete _ui; }

// MeshListWidget::init() calls this while the container's constructor is still running, so _ui
// must be set up before that.
PlatformMonitorWidget* PlatformMonitorContainer::platformMonitorWidget() const { return _ui->platformMonitorWidget; }
MeshListWidget* PlatformMonitorContainer::meshListWidget() const { return _ui->meshListWidget; }
SessionListWidget* PlatformMonitorContainer::sessionListWidget() const { return _ui->sessionListWidget; }
EntityInfoListWidget* PlatformMonitorContainer::entityInfoListWidget() const { return _ui->entityInfoListWidget; }

} // namespace Qsv
