/*
 * Builds the settings pages, fills them from one QSettings object and writes them back once OK is
 * accepted. Each button is the key to its page, and its place in the list selects the page in the
 * stack, so buttons and pages must be added in the same order. OK walks that order twice, first to
 * validate, then to save.
 */
#include "gui/shared/widgets/settings/applicationsettingsdialog.h"

#include "gui/shared/widgets/settings/applicationsettingsinterfacepage.h"
#include "gui/shared/widgets/settings/entitiessettingspage.h"
#include "gui/shared/widgets/settings/globalsettingswidget.h"
#include "gui/shared/widgets/settings/topologyformatsettingswidget.h"

#include "ui_applicationsettingsdialog.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

namespace Qsv {

ApplicationSettingsDialog::ApplicationSettingsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_ApplicationSettingsDialog)
{
    ui->setupUi(this);
    QSettings settings;
    // The codec has to be set before the first read, and the save below uses the same one, so
    // non-ASCII values survive the round trip.
    settings.setIniCodec("UTF-8");
    addPageToSettings(new GlobalSettingsWidget(this), settings);
    addPageToSettings(new TopologyFormatSettingsWidget(this), settings);
    addPageToSettings(new EntitiesSettingsPage(this), settings);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setProperty("class", QStringLiteral("btn--primary"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setProperty("class", QStringLiteral("btn--secondary"));
    ui->buttonBox->setStyleSheet(qApp->styleSheet());
    connect(ui->listWidget, &DialogButtonListWidget::currentButtonChanged, ui->stackedWidget,
            &QStackedWidget::setCurrentIndex);
}

ApplicationSettingsDialog::~ApplicationSettingsDialog()
{
    // This frees only the struct of widget pointers; the widgets belong to their parents. A page
    // deleted here leaves its parent, so it is not deleted twice.
    delete ui;
    qDeleteAll(_pages);
}

void ApplicationSettingsDialog::addPageToSettings(ApplicationSettingsInterfacePage* page, QSettings& settings)
{
    // Called once per page, because every call makes another button and this one becomes the hash
    // key.
    QToolButton* button = page->button();
    _pages.insert(button, page);
    _order.append(button);
    page->load(settings);
    ui->stackedWidget->addWidget(page);
    ui->listWidget->addButton(button);
}

void ApplicationSettingsDialog::on_buttonBox_accepted()
{
    // Every page is checked before one is written: a refused page leaves the stored
    // settings exactly as they were.
    for (QToolButton* button : qAsConst(_order)) {
        if (!_pages.value(button)->validate()) {
            // Brings the first refused page to the front, where its marks show what to correct;
            // the dialog stays open.
            ui->listWidget->setCurrentButton(button);
            return;
        }
    }
    {
        // The inner block destroys this object, which flushes the values, before accept() closes
        // the dialog.
        QSettings settings;
        settings.setIniCodec("UTF-8");
        for (QToolButton* button : qAsConst(_order))
            _pages.value(button)->save(settings);
    }
    accept();
}

} // namespace Qsv
