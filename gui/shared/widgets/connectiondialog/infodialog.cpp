#include "gui/shared/widgets/connectiondialog/infodialog.h"

#include "ui_infodialog.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QtDebug>

namespace Qsv {

namespace {

// A loading reports a line per item (thousands for a large topology): laying the text
// out for each would hold the GUI thread the replies need. The text shows at this pace.
constexpr int refreshIntervalMs = 50;

} // namespace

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

    _refresh = new QTimer(this);
    _refresh->setSingleShot(true);
    _refresh->setInterval(refreshIntervalMs);
    connect(_refresh, &QTimer::timeout, this, &InfoDialog::_show);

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
    _composed = _text;
    _scheduleShow();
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
    _composed = tr("%1%2").arg(_text, joined);
    _scheduleShow();
}

QString InfoDialog::shownText() const { return _composed; }

// The first change after a quiet spell shows at once; those that follow within the
// interval show together at its end.
void InfoDialog::_scheduleShow()
{
    if (_refresh->isActive()) {
        return;
    }
    _show();
    _refresh->start();
}

void InfoDialog::_show()
{
    // Step texts carry server data (topology names, resource keys): never markup.
    if (_ui->main_text->toPlainText() != _composed) {
        _ui->main_text->setPlainText(_composed);
    }
}

void InfoDialog::_connectionAbortedSlot() { Q_EMIT connectionAborted(); }

} // namespace Qsv
