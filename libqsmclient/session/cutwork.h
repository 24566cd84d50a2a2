#pragma once
// Work that a lost connection cut short, as the user is told of it.

#include <QList>
#include <QString>
#include <QUuid>

namespace QsmClient {

struct CutWork
{
    // "The upload of big.iso stopped because the connection to 127.0.0.1:4063 was lost."
    QString sentence;
    // The failure's own text, when one came; for the details and the log.
    QString details;
    // False when only the box that tells the loss says it: it goes to the log with the box.
    bool logged = true;
    // The topology the line is about, if any: the window says only those it shows.
    QUuid topology = QUuid();
};

} // namespace QsmClient
