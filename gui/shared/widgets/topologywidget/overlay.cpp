/*
 * Folds and unfolds a strip of widgets with a two-state machine whose states write the `retracted`
 * property, which in turn resizes the strip. Enter and Leave events drive it, as do the
 * openOverlay and closeOverlay signals, emitted where no such event will come. Pinning stops the
 * machine; unpinning starts it again from the folded state. Resizes of the parent and of added
 * widgets arrive through one event filter, which refits or recentres the strip.
 */
#include "gui/shared/widgets/topologywidget/overlay.h"

#include "gui/shared/resources.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QEventTransition>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QTimer>
#include <QToolButton>

namespace Qsv {

namespace {

// The pointer leaving for a menu of the strip's own (it opens as a popup window, which
// takes the pointer) does not fold the strip under it.
class LeaveUnlessOwnPopup : public QEventTransition
{
public:
    explicit LeaveUnlessOwnPopup(QWidget* overlay)
        : QEventTransition(overlay, QEvent::Leave)
        , _overlay(overlay)
    {}

protected:
    bool eventTest(QEvent* event) override
    {
        if (!QEventTransition::eventTest(event))
            return false;
        // The walk goes from the popup up through its parents, so a submenu counts as the strip's
        // own when that chain reaches the strip.
        for (QWidget* w = QApplication::activePopupWidget(); w; w = w->parentWidget()) {
            if (w == _overlay)
                return false;
        }
        return true;
    }

private:
    QWidget* _overlay;
};

} // namespace

// Builds the machine without starting it: until setRetractable(true) the strip stays open, as
// `_retracted` begins false.
Overlay::Overlay(QWidget* parent)
    : QWidget(parent)
{
    _container = new QWidget(this);
    _container->setObjectName(QStringLiteral("container"));
    _machine = new QStateMachine(this);
    auto* retracted = new QState(_machine);
    auto* open = new QState(_machine);
    retracted->assignProperty(this, "retracted", true);
    open->assignProperty(this, "retracted", false);
    _machine->setInitialState(retracted);
    auto* enter = new QEventTransition(this, QEvent::Enter);
    enter->setTargetState(open);
    retracted->addTransition(enter);
    auto* leave = new LeaveUnlessOwnPopup(this);
    leave->setTargetState(retracted);
    open->addTransition(leave);
    open->addTransition(this, &Overlay::closeOverlay, retracted);
    retracted->addTransition(this, &Overlay::openOverlay, open);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(_container);
    _containerLayout = new QHBoxLayout(_container);
    if (parent)
        parent->installEventFilter(this);
    setHorizontalPolicy(QSizePolicy::Minimum);
}

Overlay::~Overlay() = default;

void Overlay::setContainerMargins(int left, int top, int right, int bottom)
{
    _containerLayout->setContentsMargins(left, top, right, bottom);
}

void Overlay::setRetracted(bool retracted)
{
    if (retracted == _retracted)
        return;
    _retracted = retracted;
    adjustSize();
}

void Overlay::adjustSize()
{
    // Folding just caps the strip's height. The container keeps the size its content asks for, so
    // the strip clips it rather than squeezing the widgets.
    setMaximumHeight(_retracted ? 2 : QWIDGETSIZE_MAX);
    _container->setMinimumHeight(_container->sizeHint().height());
    _container->setMinimumWidth(_container->sizeHint().width());
    checkParent();
    QWidget::adjustSize();
}

void Overlay::checkParentWidth()
{
    if (_container->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding && parentWidget())
        setFixedWidth(parentWidget()->width());
}

// A parent 800 wide and a strip of 300 give x = 250; a strip of 300 over a parent of 200 gets -50
// and overhangs both sides equally. y is kept.
void Overlay::checkHorizontalPosition()
{
    if (!parentWidget())
        return;
    const int x = (parentWidget()->width() - width()) / 2;
    if (x != this->x())
        move(x, y());
}

void Overlay::checkParent()
{
    // Width first, because centring reads it.
    checkParentWidth();
    checkHorizontalPosition();
}

void Overlay::setHorizontalPolicy(QSizePolicy::Policy policy)
{
    _container->setSizePolicy(policy, QSizePolicy::Preferred);
    adjustSize();
}

void Overlay::addWidget(QWidget* widget)
{
    widget->installEventFilter(this);
    _containerLayout->addWidget(widget);
    adjustSize();
}

void Overlay::displayPin(bool show)
{
    if (!show) {
        if (_pin) {
            // Deletion waits for the event loop, so the pin may be the sender of the signal being
            // handled. Clearing the member lets a later displayPin(true) build a new one.
            _pin->deleteLater();
            _pin = nullptr;
        }
        return;
    }
    if (_pin)
        return;
    _pin = new QToolButton;
    _pin->setIcon(Resources::getIcon(ICON_PIN_OFF));
    _pin->setText(QStringLiteral("pin"));
    _pin->setCheckable(true);
    _containerLayout->insertWidget(0, _pin);
    connect(_pin, &QToolButton::toggled, this, &Overlay::pinned);
}

void Overlay::setRetractable(bool retractable)
{
    if (retractable == _retractable)
        return;
    _retractable = retractable;
    if (retractable)
        _machine->start();
    else
        _machine->stop();
    displayPin(retractable);
}

void Overlay::setContainerStylesheet(const QString& styleSheet)
{
    if (styleSheet == _containerStyleSheet)
        return;
    _containerStyleSheet = styleSheet;
    applyContainerStylesheet();
}

void Overlay::setRetractedContainerStylesheet(const QString& styleSheet)
{
    if (styleSheet == _retractedContainerStyleSheet)
        return;
    _retractedContainerStyleSheet = styleSheet;
    applyContainerStylesheet();
}

// Rebuilt from both stored texts, so the setters may be called in either order. Each text is bare
// declarations; the #container selector keeps them off the buttons inside.
void Overlay::applyContainerStylesheet()
{
    QString text;
    if (!_containerStyleSheet.isEmpty())
        text += QStringLiteral("QWidget#container { %1 }").arg(_containerStyleSheet);
    if (!_retractedContainerStyleSheet.isEmpty())
        text += QStringLiteral("QWidget#container[retracted=\"false\"] { %1 }").arg(_retractedContainerStyleSheet);
    _container->setStyleSheet(text);
}

// While the machine is stopped, Enter, Leave, openOverlay and closeOverlay change nothing, and the
// strip stays as the last state left it.
void Overlay::pinned(bool enabled)
{
    if (enabled) {
        _pin->setIcon(Resources::getIcon(ICON_PIN_ON));
        _machine->stop();
        return;
    }
    _pin->setIcon(Resources::getIcon(ICON_PIN_OFF));
    // Restarting folds the strip even with the pointer over it, and no new Enter would come; the
    // callback reopens it in that case.
    connect(_machine, &QStateMachine::started, this, &Overlay::unpinnedCallback);
    _machine->start();
}

void Overlay::unpinnedCallback()
{
    // Serves one start: otherwise each unpinning would add a connection, and a start from
    // setRetractable() would run this too.
    disconnect(_machine, &QStateMachine::started, this, &Overlay::unpinnedCallback);
    if (_container->underMouse())
        Q_EMIT openOverlay();
}

// Only watches: returning false lets the event go on to its widget. A resized parent moves the
// strip, while a resized descendant changes the content, so the strip is measured again.
bool Overlay::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget && widget != this && isAncestorOf(widget))
            adjustSize();
        else if (object == parentWidget())
            checkParent();
    }
    return false;
}

ToolBarOverlay::ToolBarOverlay(QWidget* parent)
    : Overlay(parent)
{
    layout()->setContentsMargins(0, 0, 0, 0);
    setContainerMargins(3, 3, 3, 3);
    setContainerStylesheet(QStringLiteral(
        "border:1px solid black; border-bottom-left-radius:4px; border-bottom-right-radius:4px; background:white"));
    setRetractedContainerStylesheet(QStringLiteral("background:white; border: none"));
    setRetractable(true);
}

ToolBarOverlay::~ToolBarOverlay() = default;

QToolButton* ToolBarOverlay::addToolBarAction(QAction* action, const QString& iconPath)
{
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setIcon(Resources::getIcon(iconPath));
    if (QMenu* menu = action->menu()) {
        button->setPopupMode(QToolButton::InstantPopup);
        // The strip stayed open for the menu: it folds once the menu goes, unless the
        // pointer is back over it.
        connect(menu, &QMenu::aboutToHide, this, [this] {
            // aboutToHide comes before the menu is gone, so the check waits for the event loop.
            // With the strip pinned, closeOverlay has no effect.
            QTimer::singleShot(0, this, [this] {
                if (!container()->underMouse())
                    Q_EMIT closeOverlay();
            });
        });
    }
    auto follow = [button, action] { button->setVisible(action->isEnabled()); };
    connect(action, &QAction::changed, this, follow);
    // `changed` reports later changes only. Run before addWidget(), so a disabled action's button
    // is already hidden when the strip is measured.
    follow();
    addWidget(button);
    return button;
}

} // namespace Qsv
