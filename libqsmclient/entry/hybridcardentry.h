#pragma once
// The catalog entry of a hybrid network card: a topology's link to a node's plug.

#include "libqsmclient/entry/entityentry.h"
#include "qsmclient/qsmclient_export.h"

namespace QsmClient {

class HybridNetcardEntryPrivate;

class QSMCLIENT_EXPORT HybridNetcardEntry : public EntityEntry
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit HybridNetcardEntry(Qsm::EntityEntryPtr hybridNetcardEntry, QObject* parent = nullptr);
    HybridNetcardEntry(HybridNetcardEntryPrivate* d, QObject* parent);
    ~HybridNetcardEntry() override;

    std::shared_ptr<Qsm::HybridNetcardEntry> hybridNetcardEntry() const;
    QString getNodeName() const;
    ValidationResult validateNodeName(const QString& nodeName);
    // A text, not a number.
    QString getPlugIndex() const;
    ValidationResult validatePlugIndex(const QString& plugIndex);

    void initDefault() override;
    CatalogItem* duplicateCatalogItem(QObject* parent) const override;
};

} // namespace QsmClient
