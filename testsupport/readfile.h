#pragma once
// A file's bytes, or none when it cannot be read.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestSupport {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace TestSupport
