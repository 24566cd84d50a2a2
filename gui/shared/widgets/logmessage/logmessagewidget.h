#pragma once
// The log panel: the main window's log model through a filter by message type; follows
// new rows while the user is at the end; Copy puts the selected rows on the clipboard.
// GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QWidget>

class Ui_LogMessageWidget;

namespace Qsv {

class LogFilterModel;
class LogMessageModel;

class CORVANELGUI_EXPORT LogMessageWidget : public QWidget
{
    Q_OBJECT
public:
    // Shows `model`, by default the main window's.
    explicit LogMessageWidget(QWidget* parent = nullptr, LogMessageModel* model = nullptr);
    ~LogMessageWidget() override;

    LogFilterModel* proxy() const { return _proxy; }

Q_SIGNALS:
    void closeTriggered();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void _setFilter();
    void _triggerScrollToBottom();
    void _scrollToBottom();
    void on_action_Clear_triggered();

private:
    Ui_LogMessageWidget* _ui;
    LogFilterModel* _proxy;
    LogMessageModel* _model;
    bool _scrollPending = false;
};

} // namespace Qsv
