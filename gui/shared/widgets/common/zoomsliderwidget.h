#pragma once
// The zoom control of the status bar: a slider (25-200 %) and an editable combo box
// (typed values 25-400 %). The user's choice leaves as valueChanged; the view's zoom
// comes back through zoomChanged (-1: no view). GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QRegExp>
#include <QWidget>

class QRegExpValidator;
class Ui_ZoomSliderWidget;

namespace Qsv {

class CORVANELGUI_EXPORT ZoomSliderWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZoomSliderWidget(QWidget* parent = nullptr);
    ~ZoomSliderWidget() override;

Q_SIGNALS:
    void valueChanged(int value);

public Q_SLOTS:
    void zoomChanged(int value);

private Q_SLOTS:
    void _valueChanged(int value);
    void on_comboBox_currentIndexChanged(int index);
    void _editingFinished();

private:
    void _checkRange();
    int _getIntFromCb();
    QString _intToCbItem(int value);

    Ui_ZoomSliderWidget* ui;
    int maxZoom = 400;
    int minZoom = 25;
    int zoom = 100;
    QList<int> zoomValues{25, 50, 75, 100, 125, 150, 175, 200};
    QRegExp zoomRegExp;
    QRegExpValidator* zoomValidator = nullptr;
};

} // namespace Qsv
