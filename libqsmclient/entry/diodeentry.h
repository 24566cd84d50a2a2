#pragma once
// The catalog entry of a data diode; the class itself names the kind.

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class DiodeEntryPrivate;

class QSMCLIENT_EXPORT DiodeEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit DiodeEntry(Qsm::EntityEntryPtr diodeEntry, QObject* parent = nullptr);
    DiodeEntry(DiodeEntryPrivate* d, QObject* parent);
    ~DiodeEntry() override;

    std::shared_ptr<Qsm::DiodeEntry> diodeEntry() const;

    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
