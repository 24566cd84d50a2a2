#pragma once
// A page of the application settings dialog: it loads the stored values into its
// widgets, says whether its input may be saved (marking what is wrong), writes it, and
// makes the button that stands for it in the dialog's column. GUI thread only.

#include "corvanelgui/corvanelgui_export.h"

#include <QWidget>

class QIcon;
class QSettings;
class QToolButton;

namespace Qsv {

class CORVANELGUI_EXPORT ApplicationSettingsInterfacePage : public QWidget
{
    Q_OBJECT

public:
    explicit ApplicationSettingsInterfacePage(QWidget* parent = nullptr);

    virtual void load(QSettings& settings) = 0;
    virtual bool validate() = 0;
    virtual void save(QSettings& settings) = 0;
    // A new button on each call.
    virtual QToolButton* button() = 0;

protected:
    QToolButton* _generateButton(const QString& text, const QIcon& icon);
};

} // namespace Qsv
