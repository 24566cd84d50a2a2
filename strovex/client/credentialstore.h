#pragma once
// Where remembered login passwords live: never in the settings, always in a store of
// secrets keyed by (server key, user name).

#include "strovex/strovex_export.h"

#include <QHash>
#include <QString>

#include <memory>

namespace Strovex {

// Thread: GUI thread. Calls may wait for the store in a local event loop (user input and
// other events keep flowing); they never block the thread.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // Empty when nothing is stored for the pair or the store is unavailable.
    virtual QString read(const QString& server, const QString& user) = 0;
    virtual void write(const QString& server, const QString& user, const QString& password) = 0;
    virtual void remove(const QString& server, const QString& user) = 0;
};

// Process memory only: for desktops without a secret service, and for tests.
class STROVEX_EXPORT MemoryCredentialStore : public CredentialStore
{
public:
    QString read(const QString& server, const QString& user) override;
    void write(const QString& server, const QString& user, const QString& password) override;
    void remove(const QString& server, const QString& user) override;
    int size() const { return _secrets.size(); }

private:
    QHash<QString, QString> _secrets;
};

// The desktop's secret storage (Secret Service, KWallet, ...) through qtkeychain, under
// the service name "<application name>/ConnectionHistory".
class STROVEX_EXPORT KeychainCredentialStore : public CredentialStore
{
public:
    QString read(const QString& server, const QString& user) override;
    void write(const QString& server, const QString& user, const QString& password) override;
    void remove(const QString& server, const QString& user) override;
};

// The item name of a pair: the server key and the user name cannot be confused, whatever
// characters they hold.
QString credentialKey(const QString& server, const QString& user);

// The desktop's store, unless one was set for the whole process (tests set a memory one).
STROVEX_EXPORT std::shared_ptr<CredentialStore> defaultCredentialStore();
STROVEX_EXPORT void setDefaultCredentialStore(std::shared_ptr<CredentialStore> store);

} // namespace Strovex
