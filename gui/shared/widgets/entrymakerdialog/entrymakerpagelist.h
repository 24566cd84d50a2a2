#pragma once
// The column of steps beside the wizard's pages: one checkable button per page, showing
// whether the step is done (its icon with a green tick), current (checked) or ahead
// (disabled). A click on a step reached so far is reported; the page holder decides and
// then calls changeCurrent. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QIcon>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

class QToolButton;

namespace Qsv {

class CORVANELGUI_EXPORT EntryMakerPageList : public QWidget
{
    Q_OBJECT

public:
    // One step per (name, icon), in order; every step starts ahead.
    EntryMakerPageList(const QVector<QPair<QString, QIcon>>& pages, QWidget* parent);
    ~EntryMakerPageList() override;

    // Steps before `index` done, `index` current, the rest ahead; past the end every step
    // is done, below 0 every step is ahead.
    void changeCurrent(int index);

    const QVector<QToolButton*>& buttons() const { return _buttons; }

Q_SIGNALS:
    void pageChangeRequested(int index);

private:
    QVector<QToolButton*> _buttons;
};

} // namespace Qsv
