#include "gui/shared/widgets/connectiondialog/infodialog.h"

#include "ui_infodialog.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPushButton>
#include <QStyle>
#include <QtDebug>

namespace Qsv {

InfoDialog::InfoDialog(QWidget* parent)
    : QDialog(parent)
    , _ui(new Ui::InfoDialog)
{
    _ui->setupUi(this);

    QGraphicsView* view = _ui->info_icon;
    view->setBackgroundBrush(QBrush(Qt::transparent));
    view->setBackgroundRole(backgroundRole());
    if (!view->scene()) {
        view->setScene(new QGraphicsScene(view));
    }
    view->scene()->setBackgroundBrush(QBrush(Qt::transparent));
    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
    view->scene()->addPixmap(icon.pixmap(view->size(), QIcon::Normal));
    view->scene()->update();

    if (QPushButton* abort = _ui->info_button_box->button(QDialogButtonBox::Abort)) {
        connect(abort, &QPushButton::clicked, this, &InfoDialog::_connectionAbortedSlot);
    } else {
        qWarning() << "Abort Button is NULL";
    }
}

InfoDialog::~InfoDialog()
{
    delete _ui->info_icon->scene();
    delete _ui;
}

void InfoDialog::setText(const QString& text)
{
    _text = text;
    // Step texts carry server data (topology names, resource keys): never markup.
    _ui->main_text->setPlainText(_text);
}

void InfoDialog::setInformativeText(const QString& text, int n)
{
    if (n < 1) {
        return;
    }
    _lines.resize(n);
    _lines[n - 1] = text;
    QString joined;
    for (const QString& line : qAsConst(_lines)) {
        joined += QLatin1Char('\n') + line;
    }
    _ui->main_text->setPlainText(tr("%1%2").arg(_text, joined));
}

QString InfoDialog::shownText() const { return _ui->main_text->toPlainText(); }

void InfoDialog::_connectionAbortedSlot() { Q_EMIT connectionAborted(); }

} // namespace Qsv
