#include "gui/shared/widgets/entrymakerdialog/diskuploadprogresspage.h"

#include "gui/shared/widgets/common/qsvdialoghandler.h"

#include "libqsmclient/jobs/filetransferclient.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>

namespace Qsv {

DiskUploadProgressPage::DiskUploadProgressPage(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Uploading disks:"), this));
    layout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Maximum, QSizePolicy::MinimumExpanding));
}

DiskUploadProgressPage::~DiskUploadProgressPage() = default;

void DiskUploadProgressPage::addClient(QsmClient::FileTransferClient* client)
{
    const QString caption = QFileInfo(client->localFileAbsolutePath()).completeBaseName();
    auto* bar = new QProgressBar(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(caption + QStringLiteral(": "));
    row->addWidget(label);
    row->addWidget(bar);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->insertLayout(layout->count() - 1, row);
    bar->setMaximum(100);
    const int index = _rows.size();
    _rows.append({caption, bar});

    connect(client, &QsmClient::FileTransferClient::transferProgression, bar, &QProgressBar::setValue);
    connect(client, &QsmClient::FileTransferClient::transferFinished, this, [this, client, index] {
        _rows[index].ended = true;
        ++_doneCount;
        QObject::disconnect(client, nullptr, nullptr, nullptr);
        Q_EMIT clientDone(_doneCount);
    });
    connect(client, &QsmClient::FileTransferClient::transferFailed, this, [this, client, index](const QString& reason) {
        _rows[index].ended = true;
        QObject::disconnect(client, nullptr, nullptr, nullptr);
        // The reason comes from the transfer or the master: shown as written.
        openPlainBox(QMessageBox::Critical, QStringLiteral("Error while uploading disk"), reason, this);
    });
    client->startUpload();
}

QStringList DiskUploadProgressPage::unfinishedUploads() const
{
    QStringList names;
    for (const Row& row : _rows)
        if (!row.ended)
            names << row.name;
    return names;
}

QList<QProgressBar*> DiskUploadProgressPage::bars() const
{
    QList<QProgressBar*> result;
    for (const Row& row : _rows)
        result << row.bar;
    return result;
}

} // namespace Qsv
