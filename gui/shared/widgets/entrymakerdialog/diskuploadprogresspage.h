#pragma once
// The uploads of a new domain's disk images: one row (the image's name and a bar) per
// upload, all started at once. clientDone counts the finished ones; a failure is shown
// once, as a failure. What has not finished when the page goes is listed by
// unfinishedUploads, for a notice after the wizard has gone.

#include "corvanelgui/corvanelgui_export.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QProgressBar;

namespace QsmClient {
class FileTransferClient;
} // namespace QsmClient

namespace Qsv {

class CORVANELGUI_EXPORT DiskUploadProgressPage : public QWidget
{
    Q_OBJECT

public:
    explicit DiskUploadProgressPage(QWidget* parent);
    ~DiskUploadProgressPage() override;

    // Adds a row for `client` (not started, its local file set), captioned with the local
    // file's name without its last suffix, and starts its upload.
    void addClient(QsmClient::FileTransferClient* client);

    // The captions of the uploads neither finished nor failed.
    QStringList unfinishedUploads() const;
    QList<QProgressBar*> bars() const;

Q_SIGNALS:
    void clientDone(int nb);

private:
    struct Row
    {
        QString name;
        QProgressBar* bar;
        bool ended = false;
    };

    int _doneCount = 0;
    QList<Row> _rows;
};

} // namespace Qsv
