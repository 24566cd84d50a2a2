#pragma once
// Why a greyed control is greyed, said in its tool tip. Every action and widget that can be
// greyed says it through here: its owner's rule gives what is missing (setWhy: nothing
// selected, a machine in the wrong state), the rights layer the lock's cause and right
// (the lockable types pass them on). While the control is disabled its tool tip is that
// reason (a refused right first: no selection gets round it); while it is enabled, its
// own tip, which its owner may change at any time through setToolTip. A menu shows the
// reason of a greyed entry under the pointer, and no tip over the others. A greyed tip too
// wide for the screen is shown wrapped, its over-long words (names) elided. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"
#include "libqsmclient/rights/lockableobject.h"

#include <QObject>
#include <QString>

namespace Qsv {

class CORVANELGUI_EXPORT GreyedTip : public QObject
{
    Q_OBJECT

public:
    // The owner's reason for `control` (a QAction or a QWidget), shown while it is disabled;
    // empty: none (a lock's cause or the fallback is said instead).
    static void setWhy(QObject* control, const QString& why);
    // The enabled state, through the control's own type (a lockable one keeps the wish),
    // and the reason kept for while it is disabled.
    template<class T>
    static void setEnabled(T* control, bool enabled, const QString& why)
    {
        setWhy(control, enabled ? QString() : why);
        control->setEnabled(enabled);
    }
    // From the rights layer: the cause of the control's lock and the right it tested;
    // LockCause::None once unlocked.
    static void setLock(QObject* control, QsmClient::LockableObject::LockCause cause, const QString& right);
    // The sentence for a right the user lacks, in the User Manager's words.
    static QString missingRightText(const QString& right);
    // What a lock of that cause on that right says by itself: a refusal, or the question
    // still out; empty for the causes an owner's reason explains better (nothing selected).
    static QString lockText(QsmClient::LockableObject::LockCause cause, const QString& right);
    // What the control's tool tip says while it is disabled (its tool tip now, when it is).
    static QString greyedText(const QObject* control);

private:
    explicit GreyedTip(QObject* control);
    static GreyedTip* _of(QObject* control);
    bool eventFilter(QObject* watched, QEvent* event) override;
    QString _reason() const;
    void _refresh();

    QObject* _control;
    // The control's own tip, the one this last applied, and the reasons.
    QString _own;
    QString _applied;
    QString _why;
    QsmClient::LockableObject::LockCause _cause = QsmClient::LockableObject::LockCause::None;
    QString _right;
    bool _applying = false;
    bool _again = false;
};

} // namespace Qsv
