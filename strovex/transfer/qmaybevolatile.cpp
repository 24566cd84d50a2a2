#include "strovex/transfer/qmaybevolatile.h"

#include <QSaveFile>

namespace Strovex {

QMaybeVolatile::QMaybeVolatile(const QString& path)
    : QFile(path)
{}

QMaybeVolatile::~QMaybeVolatile() { clean(); }

void QMaybeVolatile::setData(QByteArray&& data)
{
    if (isOpen()) {
        close();
    }
    m_memoryMode = true;
    m_memoryPosition = 0;
    m_memoryData = std::move(data);
}

void QMaybeVolatile::setData(const PipelineFile& file)
{
    if (isOpen()) {
        close();
    }
    m_memoryMode = false;
    m_removeOnClean = true;
    setFileName(file.path);
    open(QIODevice::ReadOnly);
}

QByteArray QMaybeVolatile::read(qint64 n)
{
    if (m_memoryMode) {
        if (n <= 0 || m_memoryPosition >= m_memoryData.size()) {
            return QByteArray();
        }
        return m_memoryData.mid(static_cast<int>(m_memoryPosition),
                                static_cast<int>(qMin<qint64>(n, m_memoryData.size() - m_memoryPosition)));
    }
    return QIODevice::read(n);
}

bool QMaybeVolatile::seek(qint64 pos)
{
    if (m_memoryMode) {
        if (pos < 0 || pos >= m_memoryData.size()) {
            return false;
        }
        m_memoryPosition = pos;
        return true;
    }
    return QFileDevice::seek(pos);
}

qint64 QMaybeVolatile::size() const
{
    if (m_memoryMode) {
        return m_memoryData.size();
    }
    if (m_upload) {
        return m_upload->size();
    }
    return QFile::size();
}

qint64 QMaybeVolatile::write(const QByteArray& data)
{
    if (data.isEmpty()) {
        return 0;
    }
    QFileDevice* target = m_upload ? static_cast<QFileDevice*>(m_upload.get()) : this;
    qint64 written = target->write(data);
    // Surface a full disk now rather than at close.
    if (written >= 0 && !target->flush()) {
        written = -1;
    }
    if (written != data.size()) {
        if (m_upload) {
            m_upload->cancelWriting();
        }
        return -1;
    }
    return written;
}

QByteArray QMaybeVolatile::readAll()
{
    if (m_memoryMode) {
        return m_memoryData;
    }
    if (isOpen()) {
        flush();
    }
    QFile other(fileName());
    if (!other.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return other.readAll();
}

bool QMaybeVolatile::openForUpload()
{
    if (isOpen()) {
        close();
    }
    m_memoryMode = false;
    m_upload = std::make_unique<QSaveFile>(fileName());
    if (!m_upload->open(QIODevice::WriteOnly)) {
        m_upload.reset();
        return false;
    }
    return true;
}

bool QMaybeVolatile::isUploading() const { return m_upload != nullptr; }

bool QMaybeVolatile::commitUpload()
{
    if (!m_upload) {
        return false;
    }
    const bool ok = m_upload->commit();
    m_upload.reset();
    return ok;
}

void QMaybeVolatile::failUpload()
{
    if (m_upload) {
        m_upload->cancelWriting();
    }
}

void QMaybeVolatile::clean()
{
    if (isOpen()) {
        close();
    }
    // An uncommitted upload's temporary file goes with its QSaveFile.
    m_upload.reset();
    if (m_removeOnClean) {
        QFile::remove(fileName());
    }
    m_memoryData = QByteArray();
    m_memoryPosition = 0;
    m_memoryMode = false;
    m_removeOnClean = false;
}

} // namespace Strovex

#include "moc_qmaybevolatile.cpp"
