#pragma once
// The modal progress window of the login and of the session's loading: a main text,
// numbered detail lines under it, and Abort. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>
#include <QString>
#include <QVector>

class QTimer;

namespace Ui {
class InfoDialog;
}

namespace Qsv {

class CORVANELGUI_EXPORT InfoDialog : public QDialog
{
    Q_OBJECT
public:
    explicit InfoDialog(QWidget* parent);
    ~InfoDialog() override;

    // The main text alone; the kept lines come back with the next setInformativeText.
    void setText(const QString& text);
    // Line `n` (from 1) becomes `text`; deeper lines are dropped, missing ones added empty.
    void setInformativeText(const QString& text, int n);

    // What the dialog shows, or shows at its next refresh (a burst of changes is shown
    // at a bounded pace), for its owner and tests.
    QString shownText() const;

Q_SIGNALS:
    void connectionAborted();

private Q_SLOTS:
    void _connectionAbortedSlot();

private:
    void _scheduleShow();
    void _show();

    Ui::InfoDialog* _ui;
    QString _text;
    QVector<QString> _lines;
    QString _composed;
    QTimer* _refresh = nullptr;
};

} // namespace Qsv
