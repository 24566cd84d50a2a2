/*
 * Fills the generated form with the logo and a rich-text description built from the application's
 * name and version.
 */
#include "gui/shared/widgets/aboutdialog/aboutdialog.h"

#include "gui/shared/resources.h"

#include "ui_aboutdialog.h"

#include <QCoreApplication>

namespace Qsv {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::AboutDialog)
{
    _ui->setupUi(this);
    const QPixmap logo = getCachedPixmap(GRAPHIC_LOGO_FULL);
    // A null pixmap cannot be scaled, so without a logo the label stays as the form made it.
    if (!logo.isNull()) {
        _ui->logo->setPixmap(logo.scaledToHeight(50, Qt::SmoothTransformation));
    }
    _ui->description->setOpenExternalLinks(true);
    // Both values land inside HTML, so markup characters in them must be escaped first.
    const QString name = QCoreApplication::applicationName().toHtmlEscaped();
    const QString version = QCoreApplication::applicationVersion().toHtmlEscaped();
    _ui->description->setTextFormat(Qt::RichText);
    _ui->description->setText(
        tr("<h3>%1 %2</h3><p>%1 is the desktop client of the quellin network-topology platform.</p>"
           "<p><a href=\"https://www.orbwell.example/licenses\">Third party licenses</a></p>")
            .arg(name, version));
}

// The form object is not a QObject and has no parent to free it; its widgets belong to the dialog.
AboutDialog::~AboutDialog() { delete _ui; }

QString AboutDialog::descriptionText() const { return _ui->description->text(); }

} // namespace Qsv
