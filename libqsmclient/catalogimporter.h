#pragma once
// The client side of the master's catalog importer.

#include "libqsmclient/qsmclientfwd.h"

#include <QObject>

namespace QsmClient {

class CatalogImporterPrivate;

// Created by the session's loading; loading makes no remote call and emits `loaded()`
// before `_load` returns.
class CatalogImporter : public QObject
{
    Q_OBJECT

public:
    explicit CatalogImporter(QObject* parent);
    ~CatalogImporter() override;

    void _load(CatalogImporterHandle importer);

Q_SIGNALS:
    void loaded();
    void progressUpdated(int progress);

private:
    CatalogImporterPrivate* d;
};

} // namespace QsmClient
