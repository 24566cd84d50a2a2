#pragma once
// A file whose content can be held in memory instead, the buffer of a transfer servant.

#include "strovex/strovex_export.h"
#include "strovex/transfer/datafilterpipeline.h"

#include <QFile>

#include <memory>

class QSaveFile;

namespace Strovex {

// In memory mode reads come from the held bytes and only seek() moves the position; in
// file mode it is the QFile on its path. Uploads go through openForUpload(): the bytes
// land in a temporary file next to the target, which commitUpload() renames into place
// and clean() throws away, so a failed upload leaves the existing file untouched.
//
// Not thread-safe; the servant serialises its use.
class STROVEX_EXPORT QMaybeVolatile : public QFile
{
    Q_OBJECT

public:
    explicit QMaybeVolatile(const QString& path);
    ~QMaybeVolatile() override;

    // Closes the file and serves these bytes from memory.
    void setData(QByteArray&& data);
    // Closes the file and serves this file (read-only), deleting it on clean().
    void setData(const PipelineFile& file);

    QByteArray read(qint64 n);
    bool seek(qint64 pos) override;
    qint64 size() const override;

    // Writes to the upload's temporary file when one is open, else to the file. Returns
    // the bytes written or -1; a short write also spoils the upload.
    qint64 write(const QByteArray& data);

    QByteArray readAll();

    bool openForUpload();
    bool isUploading() const;
    bool commitUpload();
    // Spoils the upload: commitUpload() will fail and the target stays as it was.
    void failUpload();

    // Closes, deletes a temporary preparation result, drops the memory data and an
    // uncommitted upload.
    void clean();

private:
    long long m_memoryPosition = 0;
    QByteArray m_memoryData;
    bool m_memoryMode = false;
    bool m_removeOnClean = false;
    std::unique_ptr<QSaveFile> m_upload;
};

} // namespace Strovex
