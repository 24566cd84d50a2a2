#pragma once
// The network-card vendor names of the master, for the MAC address editor.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace QsmClient {

class MacAddressManagerPrivate;

// Created by the session's loading. `_load` asks for the vendor list; `loaded()` comes
// once the list has arrived (an empty name first, then the master's names in their
// order), or once it failed (the list then holds only the empty name).
class QSMCLIENT_EXPORT MacAddressManager : public QObject
{
    Q_OBJECT

public:
    explicit MacAddressManager(QObject* parent);
    ~MacAddressManager() override;

    // Null until the list has arrived.
    QStringList* getVendorList();
    // The master's MAC address manager, for generateRandomAddress and getVendorFromPrefix.
    MacAddressManagerHandle proxy() const;

Q_SIGNALS:
    void loaded();

private Q_SLOTS:
    void _loadVendorListSlot(QList<QString> vendorList);

private:
    friend class Session;

    void _load(MacAddressManagerHandle manager);

    MacAddressManagerPrivate* d;
};

} // namespace QsmClient
