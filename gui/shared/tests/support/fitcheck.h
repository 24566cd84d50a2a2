#pragma once
// What a window shows wrong on its screen, for the suites that hold every window to it:
// its frame leaves the screen, a button that answers it is off the screen or scrolled
// away, a label is cut, or a greyed control, action or menu entry has no tool tip that
// says why (a sentence, not its name).

#include "gui/shared/tests/support/guitest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

namespace Qsv::Test::Fit {

// A name as long as users give them, in one piece (no blank to wrap at).
inline QString longName(const char* start)
{
    const QString head = QString::fromLatin1(start);
    return head + QString(300 - head.size(), QLatin1Char('n'));
}

inline QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    text.remove(QStringLiteral("..."));
    text.remove(QChar(0x2026));
    return text.trimmed().toLower();
}

// A tip that says why: a sentence, not empty and not the control's name.
inline bool saysWhy(const QString& tip, const QString& name)
{
    const QString trimmed = tip.trimmed();
    return !trimmed.isEmpty() && plain(trimmed) != plain(name) && trimmed.endsWith(QLatin1Char('.'));
}

inline bool isControl(const QWidget* widget)
{
    if (qobject_cast<const QScrollBar*>(widget) || qobject_cast<const QTabBar*>(widget->parentWidget()))
        return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget)
        || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTextEdit*>(widget);
}

inline bool holdsControl(const QWidget* widget)
{
    if (isControl(widget))
        return true;
    for (const QWidget* child : widget->findChildren<QWidget*>())
        if (isControl(child))
            return true;
    return false;
}

inline QString nameOf(const QWidget* widget)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        if (!button->text().isEmpty())
            return button->text();
    if (const auto* box = qobject_cast<const QComboBox*>(widget))
        if (!box->currentText().isEmpty())
            return box->currentText();
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// What is wrong with `window` as it shows now, each fault a line naming `row`.
inline QStringList faultsOf(QWidget* window, const QString& row)
{
    QStringList faults;
    const auto fault = [&](const QString& what) { faults << QStringLiteral("%1: %2").arg(row, what); };
    if (!window->isVisible()) {
        fault(QStringLiteral("not shown"));
        return faults;
    }
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        fault(QStringLiteral("its frame %1,%2 %3x%4 leaves the screen %5x%6")
                  .arg(frame.x())
                  .arg(frame.y())
                  .arg(frame.width())
                  .arg(frame.height())
                  .arg(area.width())
                  .arg(area.height()));
    // The buttons that answer the window: on the screen, inside the window, not scrolled.
    for (QDialogButtonBox* box : window->findChildren<QDialogButtonBox*>()) {
        if (!box->isVisibleTo(window))
            continue;
        for (QAbstractButton* button : box->buttons()) {
            if (!button->isVisibleTo(window))
                continue;
            const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
            if (!area.contains(at) || !window->geometry().contains(at)
                || button->visibleRegion().boundingRect().size() != button->size())
                fault(QStringLiteral("button \"%1\" is not wholly on the screen").arg(button->text()));
        }
    }
    // A label showing text (a swatch or a picture has none to cut).
    for (const QString& name : Qsv::Test::squeezedLabels(window)) {
        auto* label = window->findChild<QLabel*>(name);
        if (!label || !label->text().isEmpty())
            fault(QStringLiteral("label %1 is cut").arg(name));
    }

    // Greyed actions, where a widget shows them; a tool button showing one is the action's.
    QList<QAction*> actions = window->findChildren<QAction*>();
    actions += window->actions();
    for (QAction* action : qAsConst(actions)) {
        if (action->isEnabled() || action->isSeparator() || action->menu() || !action->isVisible()
            || action->text().isEmpty() || action->associatedWidgets().isEmpty())
            continue;
        if (!saysWhy(action->toolTip(), action->text()))
            fault(QStringLiteral("greyed \"%1\" says \"%2\"").arg(action->text(), action->toolTip()));
    }
    // Greyed controls; a container greyed as a whole speaks for what it holds.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isEnabled() || !widget->isVisibleTo(window))
            continue;
        if (widget->parentWidget() && widget->parentWidget() != window && !widget->parentWidget()->isEnabled())
            continue;
        if (!holdsControl(widget))
            continue;
        auto* tool = qobject_cast<QToolButton*>(widget);
        if (tool && tool->defaultAction())
            continue;
        if (!saysWhy(widget->toolTip(), nameOf(widget)))
            fault(QStringLiteral("greyed \"%1\" says \"%2\"").arg(nameOf(widget), widget->toolTip()));
    }
    return faults;
}

// The faults of `window` once it has settled, and its picture.
inline QStringList settledFaults(QWidget* window, const QString& row)
{
    QTest::qWait(100);
    Qsv::Test::saveScreenshot(window, QStringLiteral("fit_") + row);
    return faultsOf(window, row);
}

} // namespace Qsv::Test::Fit
