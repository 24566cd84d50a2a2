/*
 * Keeps passwords in a hash in memory or in the desktop's keychain, both under the same key built
 * from server and user. A keychain operation sets up a job and runs it in a nested event loop, so
 * the caller gets a synchronous result while other events, re-entrant calls included, may run.
 * Which kind callers get depends on one process-wide slot, with the keychain as the fallback.
 */
#include "strovex/client/credentialstore.h"

#include "strovex/runtime/logcategories.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>

#include <qt5keychain/keychain.h>

namespace Strovex {

// Both values go in with a single arg() call, so a "%2" inside the server key stays literal.
// Server "a:1" and user "bob" give "a:1", a line feed, then "bob".
QString credentialKey(const QString& server, const QString& user) { return QStringLiteral("%1\n%2").arg(server, user); }

QString MemoryCredentialStore::read(const QString& server, const QString& user)
{
    return _secrets.value(credentialKey(server, user));
}

void MemoryCredentialStore::write(const QString& server, const QString& user, const QString& password)
{
    _secrets.insert(credentialKey(server, user), password);
}

void MemoryCredentialStore::remove(const QString& server, const QString& user)
{
    _secrets.remove(credentialKey(server, user));
}

namespace {

QString serviceName() { return QCoreApplication::applicationName() + QStringLiteral("/ConnectionHistory"); }

// Runs the job to its end in a local loop.
bool runJob(QKeychain::Job* job)
{
    // By default a job deletes itself once finished; here error() and textData() are read after
    // that, and the caller's unique_ptr does the deleting.
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    switch (job->error()) {
    case QKeychain::NoError:
        return true;
    // Nothing stored for the pair is an ordinary outcome, so it is not logged.
    case QKeychain::EntryNotFound:
        return false;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: {
        // No secret service on this desktop (qtkeychain says "Unknown error" then): the
        // user learns it once, in words that say what it means for them.
        static bool told = false;
        if (!told) {
            told = true;
            qCWarning(sessionLogCat).noquote()
                << QCoreApplication::translate("Strovex::CredentialStore",
                                               "No credential store is available on this desktop: "
                                               "passwords will not be remembered.");
        }
        return false;
    }
    default:
        qCWarning(sessionLogCat).noquote() << QStringLiteral("Credential store: %1").arg(job->errorString());
        return false;
    }
}

} // namespace

QString KeychainCredentialStore::read(const QString& server, const QString& user)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> owner(new QKeychain::ReadPasswordJob(serviceName()));
    auto* job = owner.get();
    job->setKey(credentialKey(server, user));
    return runJob(job) ? job->textData() : QString();
}

void KeychainCredentialStore::write(const QString& server, const QString& user, const QString& password)
{
    std::unique_ptr<QKeychain::WritePasswordJob> owner(new QKeychain::WritePasswordJob(serviceName()));
    auto* job = owner.get();
    job->setKey(credentialKey(server, user));
    job->setTextData(password);
    // The result is dropped: a failed write shows only in the log.
    runJob(job);
}

void KeychainCredentialStore::remove(const QString& server, const QString& user)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> owner(new QKeychain::DeletePasswordJob(serviceName()));
    auto* job = owner.get();
    job->setKey(credentialKey(server, user));
    runJob(job);
}

namespace {

std::shared_ptr<CredentialStore>& chosenStore()
{
    static std::shared_ptr<CredentialStore> store;
    return store;
}

} // namespace

std::shared_ptr<CredentialStore> defaultCredentialStore()
{
    // An empty slot means no choice was made, so setting a null store brings the keychain back.
    if (const auto& chosen = chosenStore())
        return chosen;
    // A new object per call is enough: it holds no state, and the secrets live in the desktop's
    // store.
    return std::make_shared<KeychainCredentialStore>();
}

void setDefaultCredentialStore(std::shared_ptr<CredentialStore> store) { chosenStore() = std::move(store); }

} // namespace Strovex
