#pragma once
// Work that a lost connection cut short, as the user is told of it.

#include <QList>
#include <QString>

namespace QsmClient {

struct CutWork
{
    // "The upload of big.iso stopped because the connection to 127.0.0.1:4063 was lost."
    QString sentence;
    // The failure's own text, when one came; for the details and the log.
    QString details;
};

} // namespace QsmClient
