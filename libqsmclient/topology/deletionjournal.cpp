#include "libqsmclient/topology/deletionjournal.h"

#include "libqsmclient/jobs/privatefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace QsmClient {

namespace DeletionJournal {

namespace {

QString fileName(const QString& server, const QString& user, const QUuid& uuid)
{
    const QByteArray key = (server + QLatin1Char('\n') + user + QLatin1Char('\n') + uuid.toString()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32))
        + QStringLiteral(".json");
}

CutDeletion parsed(const QByteArray& bytes)
{
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    CutDeletion r;
    r.server = o.value(QStringLiteral("server")).toString();
    r.user = o.value(QStringLiteral("user")).toString();
    r.uuid = QUuid(o.value(QStringLiteral("uuid")).toString());
    r.entryId = qlonglong(o.value(QStringLiteral("entryId")).toDouble());
    r.name = o.value(QStringLiteral("name")).toString();
    r.step = o.value(QStringLiteral("step")).toInt();
    r.deleteEntries = o.value(QStringLiteral("deleteEntries")).toBool();
    r.updated = QDateTime::fromString(o.value(QStringLiteral("updated")).toString(), Qt::ISODateWithMs);
    r.stored = QByteArray::fromBase64(o.value(QStringLiteral("stored")).toString().toLatin1());
    r.drawing = QByteArray::fromBase64(o.value(QStringLiteral("drawing")).toString().toLatin1());
    return r;
}

} // namespace

QString folder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (base.isEmpty())
        return QString();
    const QString path = base + QStringLiteral("/cut-deletions");
    return makePrivateFolder(path, nullptr) ? path : QString();
}

bool write(const CutDeletion& record, QString* why)
{
    const QString dir = folder();
    if (dir.isEmpty()) {
        if (why)
            *why = QObject::tr("The folder that notes deletions in flight cannot be made private.");
        return false;
    }
    QJsonObject o;
    o.insert(QStringLiteral("server"), record.server);
    o.insert(QStringLiteral("user"), record.user);
    o.insert(QStringLiteral("uuid"), record.uuid.toString());
    o.insert(QStringLiteral("entryId"), double(record.entryId));
    o.insert(QStringLiteral("name"), record.name);
    o.insert(QStringLiteral("step"), record.step);
    o.insert(QStringLiteral("deleteEntries"), record.deleteEntries);
    o.insert(QStringLiteral("updated"), record.updated.toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("stored"), QString::fromLatin1(record.stored.toBase64()));
    o.insert(QStringLiteral("drawing"), QString::fromLatin1(record.drawing.toBase64()));
    QSaveFile file(dir + QLatin1Char('/') + fileName(record.server, record.user, record.uuid));
    if (!file.open(QIODevice::WriteOnly)) {
        if (why)
            *why = QObject::tr("%1 cannot be written (%2).").arg(file.fileName(), file.errorString());
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        if (why)
            *why = QObject::tr("%1 cannot be written (%2).").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

void remove(const QString& server, const QString& user, const QUuid& uuid)
{
    const QString dir = folder();
    if (!dir.isEmpty())
        QFile::remove(dir + QLatin1Char('/') + fileName(server, user, uuid));
}

QList<CutDeletion> read(const QString& server, const QString& user)
{
    QList<CutDeletion> found;
    const QString dir = folder();
    if (dir.isEmpty())
        return found;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir + QLatin1Char('/') + name);
        // A note is a few kilobytes a hundred entities: anything far larger is not one.
        if (file.size() > 64 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        CutDeletion record = parsed(file.readAll());
        if (record.server == server && record.user == user && !record.uuid.isNull()
            && name == fileName(server, user, record.uuid))
            found << record;
    }
    std::sort(found.begin(), found.end(),
              [](const CutDeletion& a, const CutDeletion& b) { return a.updated < b.updated; });
    return found;
}

CutDeletion find(const QString& server, const QString& user, const QUuid& uuid)
{
    for (const CutDeletion& record : read(server, user))
        if (record.uuid == uuid)
            return record;
    return {};
}

} // namespace DeletionJournal

} // namespace QsmClient
