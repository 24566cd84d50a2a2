#pragma once
// What the program is: the maker's logo, name and version, and the rights notice.

#include "corvanelgui/corvanelgui_export.h"

#include <QDialog>

namespace Ui {
class AboutDialog;
}

namespace Qsv {

class CORVANELGUI_EXPORT AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    // The heading and description, for tests.
    QString descriptionText() const;

private:
    Ui::AboutDialog* _ui;
};

} // namespace Qsv
