/*
 * Notes each running deletion as a JSON file whose sensitive part is encrypted. write() puts the
 * plain fields into a JSON object, serialises `stored` and `drawing`, seals them with the plain
 * fields as authenticated data, and adds the result as base64 under "sealed". read() goes the
 * other way for each file in the folder and keeps the notes that belong to the given server and
 * user. The file name and the name of the key both come from server, user and uuid, so a later
 * step overwrites the same note under the same key, and remove() can drop both without opening the
 * file. Keys are cached in memory for the whole process, in front of the credential store.
 */
#include "libqsmclient/topology/deletionjournal.h"

#include "libqsmclient/jobs/privatefolder.h"
#include "strovex/client/credentialstore.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace QsmClient {

namespace DeletionJournal {

namespace {

// Hashing gives a name of fixed length and plain characters whatever the server and user contain:
// 32 hex digits, the first half of the SHA-256, plus the suffix. The same three values give the
// same name, which write(), remove() and the check in read() depend on.
QString fileName(const QString& server, const QString& user, const QUuid& uuid)
{
    const QByteArray key = (server + QLatin1Char('\n') + user + QLatin1Char('\n') + uuid.toString()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32))
        + QStringLiteral(".json");
}

// These sizes fix the layout of a seal: nonce, ciphertext, tag. 100 plain bytes become 12 + 100 +
// 16 = 128, with the ciphertext at offset 12 and the tag at 112. Changing one makes notes already
// on disk unreadable.
constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

// The keys this run wrote or read: each step's note is sealed again without asking the
// store (a desktop store's answer spins a local loop), and a login later in the same run
// reads its notes even where the store keeps nothing.
QHash<QString, QByteArray>& knownKeys()
{
    // One table for the whole process and no lock around it, so the journal's functions must not
    // run on several threads at once.
    static QHash<QString, QByteArray> keys;
    return keys;
}

QString keyName(const QString& server, const QString& user, const QUuid& uuid)
{
    return keyServer(server) + QLatin1Char('\n') + keyUser(user, uuid);
}

// Looks in memory first, then in the store. Empty means there is no usable key; that result is not
// cached, so the next call asks the store again.
QByteArray storedKey(const QString& server, const QString& user, const QUuid& uuid)
{
    const QString name = keyName(server, user, uuid);
    if (const auto it = knownKeys().constFind(name); it != knownKeys().cend())
        return it.value();
    const QByteArray key = QByteArray::fromBase64(
        Strovex::defaultCredentialStore()->read(keyServer(server), keyUser(user, uuid)).toLatin1());
    // A missing item as well as a damaged one ends here, since neither decodes to exactly 32
    // bytes. The check also matters to OpenSSL, which reads 32 bytes from the pointer without
    // knowing the array's length.
    if (key.size() != keySize)
        return QByteArray();
    knownKeys().insert(name, key);
    return key;
}

// The note's key, made and stored the first time.
QByteArray noteKey(const QString& server, const QString& user, const QUuid& uuid)
{
    QByteArray key = storedKey(server, user, uuid);
    if (!key.isEmpty())
        return key;
    key.resize(keySize);
    // When no random bytes are to be had, nothing has been stored or cached yet, and write()
    // reports that it cannot seal.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), keySize) != 1)
        return QByteArray();
    Strovex::defaultCredentialStore()->write(keyServer(server), keyUser(user, uuid),
                                             QString::fromLatin1(key.toBase64()));
    knownKeys().insert(keyName(server, user, uuid), key);
    return key;
}

// Lets unique_ptr free the OpenSSL context on each way out of sealed() and unsealed().
struct CipherContext
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytesOf(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

// Nonce, ciphertext and tag; empty when OpenSSL fails.
QByteArray sealed(const QByteArray& key, const QByteArray& aad, const QByteArray& plain)
{
    // The nonce is drawn anew for each call, because GCM must not use a nonce twice under one key
    // and the key is reused for each step of a deletion.
    QByteArray out(nonceSize + plain.size() + tagSize, Qt::Uninitialized);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    std::unique_ptr<EVP_CIPHER_CTX, CipherContext> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the cipher is chosen first without a key, so that the nonce length is set
    // before key and nonce are given. The update with a null output feeds in the authenticated
    // data and must come before the plain text. GCM adds no padding, so the ciphertext is as long
    // as the plain text, and the tag can be fetched only after the final call.
    if (!ctx || RAND_bytes(data, nonceSize) != 1
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), data) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), aad.size()) != 1
        || EVP_EncryptUpdate(ctx.get(), data + nonceSize, &len, bytesOf(plain), plain.size()) != 1
        || EVP_EncryptFinal_ex(ctx.get(), data + nonceSize + len, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, data + nonceSize + plain.size()) != 1)
        return QByteArray();
    return out;
}

// False when the seal does not hold: another key, or a byte of it or of `aad` changed.
bool unsealed(const QByteArray& key, const QByteArray& aad, const QByteArray& seal, QByteArray* plain)
{
    // Anything under 28 bytes cannot hold a nonce and a tag, and would make the size below
    // negative. Exactly 28 bytes is a valid seal of empty data.
    if (seal.size() < nonceSize + tagSize)
        return false;
    const int size = seal.size() - nonceSize - tagSize;
    QByteArray out(size, Qt::Uninitialized);
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    const unsigned char* in = bytesOf(seal);
    // A copy, because the control call takes a pointer to non-const data.
    QByteArray tag = seal.right(tagSize);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContext> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Decryption fills `out` before the tag has been compared; that happens in the final call.
    // `plain` is therefore assigned after the whole chain has succeeded, and on failure the
    // caller's array is left untouched.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), in) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), aad.size()) != 1
        || EVP_DecryptUpdate(ctx.get(), data, &len, in + nonceSize, size) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), data + len, &len) != 1)
        return false;
    *plain = out;
    return true;
}

// The clear part, as the seal covers it.
QByteArray additionalData(QJsonObject header)
{
    // write() calls this before "sealed" exists and parsed() after, so removing it gives both the
    // same object. QJsonObject keeps its keys sorted, so the compact text is the same bytes again
    // after a round trip through the file. `header` is a copy and the caller's object keeps its
    // seal.
    header.remove(QStringLiteral("sealed"));
    return QJsonDocument(header).toJson(QJsonDocument::Compact);
}

// Unsealed only when it is a note of that server and user: nobody else's key is asked for.
CutDeletion parsed(const QByteArray& bytes, const QString& server, const QString& user)
{
    // Text that is not a JSON object gives an empty one, hence a null uuid, and the record is
    // returned early and then dropped by read().
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    CutDeletion r;
    r.server = o.value(QStringLiteral("server")).toString();
    r.user = o.value(QStringLiteral("user")).toString();
    r.uuid = QUuid(o.value(QStringLiteral("uuid")).toString());
    // JSON numbers are doubles here, as in write(), so ids are exact up to 2^53.
    r.entryId = qlonglong(o.value(QStringLiteral("entryId")).toDouble());
    r.name = o.value(QStringLiteral("name")).toString();
    r.step = o.value(QStringLiteral("step")).toInt();
    r.deleteEntries = o.value(QStringLiteral("deleteEntries")).toBool();
    r.updated = QDateTime::fromString(o.value(QStringLiteral("updated")).toString(), Qt::ISODateWithMs);
    r.refused = o.value(QStringLiteral("refused")).toString();
    if (r.uuid.isNull() || r.server != server || r.user != user)
        return r;
    const QByteArray key = storedKey(r.server, r.user, r.uuid);
    // A record without its key is still returned with its plain fields, so that the deletion can
    // be found and finished. `stored` and `drawing` stay empty and `unreadable` says why; the same
    // goes for a seal that does not hold.
    if (key.isEmpty()) {
        r.unreadable = QObject::tr("Its key is not in this desktop's credential store: what was stored before it "
                                   "cannot be read here, so it cannot be restored, only its deletion finished.");
        return r;
    }
    QByteArray plain;
    if (!unsealed(key, additionalData(o),
                  QByteArray::fromBase64(o.value(QStringLiteral("sealed")).toString().toLatin1()), &plain)) {
        r.unreadable = QObject::tr("Its note on this computer was changed since it was written: what was stored "
                                   "before it cannot be trusted, so it cannot be restored, only its deletion "
                                   "finished.");
        return r;
    }
    QDataStream in(plain);
    // Must match the version and the field order in write(). Pinning the version keeps notes
    // readable after the program moves to another Qt release.
    in.setVersion(QDataStream::Qt_5_15);
    in >> r.stored >> r.drawing;
    return r;
}

} // namespace

// Makes the folder if need be, so read() and remove() can also create it. Callers must check for
// an empty result before building a path from it.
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
    // Checked before a key is asked for, so a folder that cannot be used leaves no new key behind
    // in the store.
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
    // Only when there is one: a note written before it knew the field still verifies.
    if (!record.refused.isEmpty())
        o.insert(QStringLiteral("refused"), record.refused);
    QByteArray plain;
    {
        // The block ends the stream before `plain` is sealed.
        QDataStream out(&plain, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_15);
        out << record.stored << record.drawing;
    }
    // All plain fields must be in `o` by now, because the seal covers the object as it stands. A
    // field inserted after this line, other than "sealed", would make the note fail its check when
    // read.
    const QByteArray key = noteKey(record.server, record.user, record.uuid);
    const QByteArray seal = key.isEmpty() ? QByteArray() : sealed(key, additionalData(o), plain);
    if (seal.isEmpty()) {
        if (why)
            *why = QObject::tr("What was stored before the deletion cannot be sealed on this computer.");
        return false;
    }
    o.insert(QStringLiteral("sealed"), QString::fromLatin1(seal.toBase64()));
    // QSaveFile writes to a temporary file and replaces the old note on commit, so a crash or a
    // full disk leaves the previous step's note whole. Errors while writing also show up in
    // commit(), which is why the result of write() is not looked at.
    QSaveFile file(dir + QLatin1Char('/') + fileName(record.server, record.user, record.uuid));
    if (!file.open(QIODevice::WriteOnly)) {
        if (why)
            *why = QObject::tr("%1 cannot be written (%2).").arg(file.fileName(), file.errorString());
        return false;
    }
    // Set before any content is written, so the note is not readable by others in the meantime.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        if (why)
            *why = QObject::tr("%1 cannot be written (%2).").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// The file goes before its key: if the run ends in between, a key without a note remains, not a
// note that can no longer be unsealed. The cached key has to go as well, or storedKey() would go
// on returning it. Keys are dropped even when the folder is not available.
void remove(const QString& server, const QString& user, const QUuid& uuid)
{
    const QString dir = folder();
    if (!dir.isEmpty())
        QFile::remove(dir + QLatin1Char('/') + fileName(server, user, uuid));
    knownKeys().remove(keyName(server, user, uuid));
    Strovex::defaultCredentialStore()->remove(keyServer(server), keyUser(user, uuid));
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
        CutDeletion record = parsed(file.readAll(), server, user);
        // Notes of other servers or users come back from parsed() with their own names and are
        // left out here. The file name must also be the one these values produce, so a copy under
        // another name is not listed and a uuid appears at most once.
        if (record.server == server && record.user == user && !record.uuid.isNull()
            && name == fileName(server, user, record.uuid))
            found << record;
    }
    std::sort(found.begin(), found.end(),
              [](const CutDeletion& a, const CutDeletion& b) { return a.updated < b.updated; });
    return found;
}

// Reads and unseals all notes of that user to find one. When there is none the result is a default
// record, recognisable by its null uuid.
CutDeletion find(const QString& server, const QString& user, const QUuid& uuid)
{
    for (const CutDeletion& record : read(server, user))
        if (record.uuid == uuid)
            return record;
    return {};
}

// No server key holds a space.
QString keyServer(const QString& server) { return QStringLiteral("cut deletion %1").arg(server); }

// For user "ann" this gives "ann", a line break and the uuid in braces, so each deletion has its
// own item in the store.
QString keyUser(const QString& user, const QUuid& uuid) { return QStringLiteral("%1\n%2").arg(user, uuid.toString()); }

void forgetKeys() { knownKeys().clear(); }

} // namespace DeletionJournal

} // namespace QsmClient
