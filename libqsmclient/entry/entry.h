#pragma once
// The base of every catalog entry (entity entries of every kind, topology entries):
// UUID, path, the lock state as last reported, and the entry's allowed property values.

#include "libqsmclient/entry/catalogitem.h"
#include "qsmclient/qsmclient_export.h"

#include <QUuid>

namespace QsmClient {

class EntryPrivate;

// Abstract; GUI thread only.
class QSMCLIENT_EXPORT Entry : public CatalogItem
{
    Q_OBJECT

public:
    ~Entry() override;

    bool isLocked() const override;
    // False only for a plain "::Qsm::EntityEntry", a kind the client does not know.
    bool isValid() const override;

    void setLocked(bool locked);
    Qsm::LockType lockType() const;
    void setLockType(Qsm::LockType lockType);

    std::shared_ptr<Qsm::Entry> entry() const;
    QUuid getUUID() const;
    QString getPath() const;
    ValidationResult validatePath(const QString& path);

    // Null until the first answer to refreshProperties.
    std::shared_ptr<Qsm::EntryProperties> entryProperties() const;
    // Asks the master for the entry's allowed property values; each reply that arrives
    // while the entry exists replaces them and runs _postGetProperties. Needs a session.
    void refreshProperties();

protected:
    // Takes `d`, stores `entry` in it and starts unlocked.
    Entry(EntryPrivate* d, std::shared_ptr<Qsm::Entry> entry, QObject* parent);
    // Over private data that already holds its Slice entry (duplicates).
    Entry(EntryPrivate* d, QObject* parent);

    virtual void _postGetProperties();

private Q_SLOTS:
    void _getPropertiesSlot(::Qsm::EntryPropertiesPtr properties);

private:
    // Tests hand replies in.
    friend class CatalogItemTest;
};

} // namespace QsmClient
