#pragma once
// Access to the allowed property values of catalog entries.

#include "libqsmclient/session/qsmclientfwd.h"
#include "qsmclient/qsmclient_export.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace QsmClient {

class EntryPropertiesManagerPrivate;

// Created by the session's loading; `loaded()` is emitted inside `_load`. Caches nothing:
// every request goes to the master.
class QSMCLIENT_EXPORT EntryPropertiesManager : public QObject
{
    Q_OBJECT

public:
    explicit EntryPropertiesManager(QObject* parent);
    ~EntryPropertiesManager() override;

    // Asks the master for the allowed property values of `entry`; `callback` receives
    // them in the GUI thread. A failure goes to `failure`; without one it is logged.
    // Guard the callables (guarded()) when their receiver may go first. Returns what
    // cancels the request (empty when nothing was sent).
    template<class Callback>
    std::function<void()> getEntryProperties(std::shared_ptr<Qsm::Entry> entry, Callback callback,
                                             std::function<void(std::exception_ptr)> failure = nullptr)
    {
        return _getEntryProperties(std::move(entry),
                                   std::function<void(std::shared_ptr<Qsm::EntryProperties>)>(std::move(callback)),
                                   std::move(failure));
    }

Q_SIGNALS:
    void loaded();

private:
    friend class Session;

    void _load(EntryPropertiesManagerHandle manager);

    std::function<void()> _getEntryProperties(std::shared_ptr<Qsm::Entry> entry,
                                              std::function<void(std::shared_ptr<Qsm::EntryProperties>)> callback,
                                              std::function<void(std::exception_ptr)> failure);

    EntryPropertiesManagerPrivate* d;
};

} // namespace QsmClient
