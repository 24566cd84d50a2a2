#include "platform/standin/core/standin.h"

#include "platform/standin/core/callgate.h"
#include "platform/standin/files/transfers.h"
#include "platform/standin/services/jobmanageri.h"
#include "platform/standin/services/keptstate.h"

#include "rimefold/qrimeobject.h"
#include "strovex/runtime/strovexconstants.h"
#include "strovex/server/aclmanageri.h"
#include "strovex/server/masteri.h"
#include "strovex/server/sessionmanageri.h"
#include "strovex/slice/acltarget.h"

#include <QDateTime>
#include <QDir>

#include <limits>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Standin {

namespace {

const std::string category = "standin";

struct Registry
{
    std::mutex mutex;
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::shared_ptr<Ice::ObjectAdapter> transferAdapter;
    QHash<QString, std::shared_ptr<Ice::Object>> servants;
    // Names published on the transfer adapter.
    QSet<QString> transfers;
    QString storageRoot;
};

// Never destroyed (releaseAll() empties it): servants that a static still holds may
// unpublish themselves during exit.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

std::vector<Area>& areas()
{
    static std::vector<Area> list;
    return list;
}

std::atomic<long long> idCounter{1000};
std::atomic<bool> keepState{false};

[[noreturn]] void refuse(const QString& right)
{
    throw Qsm::RightError(QStringLiteral("Permission denied: %1").arg(right));
}

} // namespace

std::shared_ptr<Strovex::ACLManagerI> aclManager()
{
    const auto master = Strovex::MasterI::instance();
    return master ? master->aclManager() : nullptr;
}

Services& services()
{
    static Services* instance = new Services;
    return *instance;
}

std::recursive_mutex& stateMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

long long nextId() { return ++idCounter; }

long long lastId() { return idCounter.load(); }

void raiseIdBase(long long base)
{
    long long current = idCounter.load();
    while (current < base && !idCounter.compare_exchange_weak(current, base)) {
    }
}

bool toWireEntityId(long long id, int* wire)
{
    *wire = static_cast<int>(static_cast<quint32>(static_cast<unsigned long long>(id)));
    return true;
}

void _setStorageRoot(const QString& path)
{
    std::unique_lock<std::mutex> lock(registry().mutex);
    registry().storageRoot = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}

QString storageRoot()
{
    QString root;
    {
        std::unique_lock<std::mutex> lock(registry().mutex);
        root = registry().storageRoot;
    }
    if (root.isEmpty()) {
        // Servants used without a master: a fresh folder of this process's own (random
        // name, owner only), never a fixed name in /tmp that another user could take first.
        static QTemporaryDir fallback(QDir::temp().absoluteFilePath(QStringLiteral("corvanel-standin-XXXXXX")));
        if (!fallback.isValid())
            qFatal("The stand-in cannot create its storage folder: %s", qPrintable(fallback.errorString()));
        return QDir::cleanPath(fallback.path());
    }
    QDir().mkpath(root);
    return root;
}

bool plainFileName(const QString& name)
{
    // A leading dot would make a hidden file that no list shows ("." and ".." among them);
    // a line break would make a line of its own in every list and log that names it.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')))
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        const auto category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph;
    });
}

QString confinedPath(const QString& area, const QString& name)
{
    if (!plainFileName(name))
        return QString();
    // Areas are the stand-in's own words, but keep them just as plain.
    if (area.isEmpty() || area.contains(QLatin1Char('/')) || area.startsWith(QLatin1Char('.')))
        return QString();
    const QString dir = storageRoot() + QLatin1Char('/') + area;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

std::shared_ptr<Strovex::User> caller(const Ice::Current& current)
{
    return Strovex::isClientCall(current) ? Strovex::callerOf(current) : nullptr;
}

bool allowed(const Ice::Current& current, const std::shared_ptr<Strovex::ACLTarget>& target, const QString& right)
{
    const auto acl = aclManager();
    // Servants tested alone run without a master: there is nobody to check against.
    if (!Strovex::isClientCall(current) || !Strovex::MasterI::instance())
        return true;
    const auto user = Strovex::callerOf(current);
    return user && acl && target && acl->testRightForObject(target, user, right);
}

bool allowedGlobal(const Ice::Current& current, const QString& right)
{
    const auto acl = aclManager();
    if (!Strovex::isClientCall(current) || !Strovex::MasterI::instance())
        return true;
    const auto user = Strovex::callerOf(current);
    // The same reading as the client's locks: a right ticked in the user's own list counts.
    return user && acl && acl->testGlobalRight(user, right);
}

void requireRight(const Ice::Current& current, const std::shared_ptr<Strovex::ACLTarget>& target, const QString& right)
{
    if (!allowed(current, target, right))
        refuse(right);
}

void requireGlobalRight(const Ice::Current& current, const QString& right)
{
    if (!allowedGlobal(current, right))
        refuse(right);
}

void requireIdCount(const Ice::Current& current, int count)
{
    const QString refusal = Strovex::chargeListRequest(current, count);
    if (!refusal.isEmpty())
        throw Qsm::QsmError(refusal);
}

void _setAdapter(const std::shared_ptr<Ice::ObjectAdapter>& adapter,
                 const std::shared_ptr<Ice::ObjectAdapter>& transferAdapter)
{
    std::unique_lock<std::mutex> lock(registry().mutex);
    registry().adapter = adapter;
    registry().transferAdapter = transferAdapter ? transferAdapter : adapter;
}

Ice::Identity identityOf(const QString& name) { return Ice::Identity{name.toStdString(), category}; }

std::shared_ptr<Ice::ObjectPrx> publishObject(const std::shared_ptr<Ice::Object>& servant, const QString& name,
                                              bool transfer)
{
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    std::shared_ptr<Ice::ObjectAdapter> previous;
    {
        std::unique_lock<std::mutex> lock(registry().mutex);
        previous = registry().transfers.contains(name) ? registry().transferAdapter : registry().adapter;
        adapter = transfer ? registry().transferAdapter : registry().adapter;
        registry().servants.insert(name, servant);
        if (transfer)
            registry().transfers.insert(name);
        else
            registry().transfers.remove(name);
    }
    if (!adapter)
        throw Ice::ObjectAdapterDeactivatedException(__FILE__, __LINE__, "Standin");
    const Ice::Identity identity = identityOf(name);
    try {
        previous->remove(identity); // a republished name replaces the old servant
    } catch (const Ice::NotRegisteredException&) {
    }
    // The transfer adapter's calls wait for one another: a delay holds the reply instead.
    return adapter->add(std::make_shared<CallGate>(servant, name.toStdString(), transfer), identity);
}

void _remember(const QString& name, const std::shared_ptr<Ice::Object>& servant)
{
    std::unique_lock<std::mutex> lock(registry().mutex);
    registry().servants.insert(name, servant);
}

void unpublish(const QString& name)
{
    std::shared_ptr<Ice::ObjectAdapter> adapter;
    {
        std::unique_lock<std::mutex> lock(registry().mutex);
        adapter = registry().transfers.remove(name) ? registry().transferAdapter : registry().adapter;
        if (!registry().servants.remove(name))
            return;
    }
    if (!adapter)
        return;
    try {
        adapter->remove(identityOf(name));
    } catch (const Ice::NotRegisteredException&) {
    } catch (const Ice::ObjectAdapterDeactivatedException&) {
    }
}

std::shared_ptr<QRimeObject> rimeObject(const QString& name)
{
    std::unique_lock<std::mutex> lock(registry().mutex);
    return std::dynamic_pointer_cast<QRimeObject>(registry().servants.value(name));
}

QStringList rimeObjectNames()
{
    std::unique_lock<std::mutex> lock(registry().mutex);
    return registry().servants.keys();
}

AreaRegistrar::AreaRegistrar(const Area& area) { areas().push_back(area); }

void _setKeepState(bool on) { keepState = on; }

bool keepsState() { return keepState; }

void initAreas()
{
    auto list = areas();
    std::stable_sort(list.begin(), list.end(), [](const Area& a, const Area& b) { return a.order < b.order; });
    for (const Area& area : list) {
        if (area.init)
            area.init(services());
    }
    const bool restored = keepsState() && KeptState::restore(services());
    for (const Area& area : list) {
        if (area.seed && (!restored || area.seedOverKeptState))
            area.seed(services());
    }
    if (keepsState())
        KeptState::startSaving();
}

void releaseAll()
{
    // What the master holds is saved while every servant still lives.
    if (keepsState())
        KeptState::stopSaving();
    // Jobs end first, while the catalogs and the manager they call into still live.
    if (const auto jobs = services().jobManager)
        jobs->stopJobs();
    // Servants first: their destructors unpublish names and take the state lock.
    Services released;
    {
        StateLock lock(stateMutex());
        std::swap(released, services());
    }
    released = Services();
    releaseTransfers();
    QHash<QString, std::shared_ptr<Ice::Object>> servants;
    {
        std::unique_lock<std::mutex> lock(registry().mutex);
        registry().adapter.reset();
        registry().transferAdapter.reset();
        registry().transfers.clear();
        servants.swap(registry().servants);
    }
    // Outside the lock: a servant that goes now may still unpublish itself.
    servants.clear();
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace Standin
