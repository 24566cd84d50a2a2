#pragma once
// A master's store filled before the master first opens it, for rows no master operation
// adds (more hierarchical sets) or too many to add one by one (each password a slow hash).

#include <QString>
#include <QStringList>

namespace CorvanelTest {

// Makes the framework schema in a new store at `path`, then runs `statements` in one
// transaction; false with a reason when any fails. Point the master at it with
// LiveServerOptions::masterSettings["Strovex/defaultDb"]; the master then adds its
// initial accounts as it does to any store that lacks them.
bool makeSeededStore(const QString& path, const QStringList& statements, QString* error = nullptr);

} // namespace CorvanelTest
