/*
 * Holds the state of one topology entity and carries out what clients ask of it: status changes,
 * entry edits, snapshots, captures, memory dumps and display recordings. A status request marks
 * the entity Busy under the state mutex, and a delayed _arrive() then sets the target status and
 * does the work that goes with it. Methods that change state do so under the shared recursive
 * state mutex, release it, and emit their signals under _pushMutex, so listeners are not called
 * with the state locked. attach() must follow construction, because without a servant the pushes
 * go nowhere. release() is final: later status requests are turned away and late timers do
 * nothing.
 */
#include "platform/standin/entity/entitycore.h"

#include "platform/standin/catalog/macaddressmanageri.h"
#include "platform/standin/core/standin.h"
#include "platform/standin/entity/qemuconsoles.h"
#include "platform/standin/files/nodeinfoi.h"

#include "common/helpers/qemuspice.h"
#include "common/helpers/rightslist.h"
#include "common/slice/entities/domainServants.h"
#include "common/slice/entities/hybridnetcardServants.h"
#include "common/slice/entities/wifiapServants.h"
#include "common/slice/entries/diodeentry.h"
#include "common/slice/entries/domainentry.h"
#include "common/slice/entries/hybridnetcardentry.h"
#include "common/slice/entries/switchentry.h"
#include "common/slice/entries/topologygateentry.h"
#include "common/slice/entries/wifiapentry.h"
#include "common/slice/entries/wireentry.h"
#include "rimefold/handoff.h"
#include "strovex/transfer/filetransferi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <optional>

#include <Ice/Communicator.h>

namespace Standin::EntityArea {

namespace {

// The nodes an entity may be defined on: those whose information the stand-in serves,
// or its two nodes when none is registered (in-process use without the files area).
QStringList knownNodes()
{
    StateLock lock(stateMutex());
    QStringList names = services().nodeInfos.keys();
    if (names.isEmpty())
        names = QStringList{QStringLiteral("node1"), QStringLiteral("node2")};
    return names;
}

// Tells the node's record that an entity was placed on it or left it; its resource
// figures, entity list and monitor samples follow. Called without the state lock held:
// the record pushes.
void recordOnNode(const QString& node, long long entityId, const std::optional<Qsm::Resource>& need)
{
    // The shared pointer is copied under the lock and used after it, so the record stays alive
    // during its push. A node without a record is passed over. A `need` means the entity is placed
    // there, nullopt that it left.
    std::shared_ptr<NodeInfoI> info;
    {
        StateLock lock(stateMutex());
        info = services().nodeInfos.value(node);
    }
    if (!info)
        return;
    if (need)
        info->defineEntity(entityId, *need);
    else
        info->undefineEntity(entityId);
}

// A locally administered MAC address of this entity.
QString syntheticMac(quint8 family, long long entityId, int index)
{
    // The 02 in front marks a locally administered unicast address. Three bytes come from the
    // entity's id: family 0x48, id 300 (0x012c) and index 1 give 02:48:00:01:2c:01. Only the low
    // 24 bits of the id and the low 8 of the index take part.
    return QStringLiteral("02:%1:%2:%3:%4:%5")
        .arg(family, 2, 16, QLatin1Char('0'))
        .arg(int((entityId >> 16) & 0xff), 2, 16, QLatin1Char('0'))
        .arg(int((entityId >> 8) & 0xff), 2, 16, QLatin1Char('0'))
        .arg(int(entityId & 0xff), 2, 16, QLatin1Char('0'))
        .arg(index & 0xff, 2, 16, QLatin1Char('0'));
}

} // namespace

// A null entry or another type of entry gives nullopt, which compares unequal to every Kind;
// updateEntry() relies on this to refuse such entries.
std::optional<Kind> kindOf(const std::shared_ptr<Qsm::EntityEntry>& entry)
{
    if (std::dynamic_pointer_cast<Qsm::DomainEntry>(entry))
        return Kind::Domain;
    if (std::dynamic_pointer_cast<Qsm::WireEntry>(entry))
        return Kind::Wire;
    if (std::dynamic_pointer_cast<Qsm::SwitchEntry>(entry))
        return Kind::Switch;
    if (std::dynamic_pointer_cast<Qsm::HybridNetcardEntry>(entry))
        return Kind::HybridNetcard;
    if (std::dynamic_pointer_cast<Qsm::WifiAPEntry>(entry))
        return Kind::WifiAP;
    if (std::dynamic_pointer_cast<Qsm::TopologyGateEntry>(entry))
        return Kind::TopologyGate;
    if (std::dynamic_pointer_cast<Qsm::DiodeEntry>(entry))
        return Kind::Diode;
    return std::nullopt;
}

void laterOnMain(int ms, std::function<void()> fn)
{
    // Without an application object there is no event loop to run a timer, and fn is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Timers need the thread's event loop: start them on the main thread.
    Rimefold::invokeQueued(
        app, [ms, fn = std::move(fn)] { QTimer::singleShot(std::max(0, ms), QCoreApplication::instance(), fn); });
}

namespace {

// A recording's file: "entry<entry id>-record<number>.rec" in the storage's "records",
// a header line, a line with its start and end dates, then its frames.
const QByteArray recordHeader = QByteArrayLiteral("STANDIN-DISPLAY-RECORD\n");
const QString recordArea = QStringLiteral("records");

// For entry 7 and number 3 this gives entry7-record3.rec. _loadRecordsLocked() matches the same
// form with its own pattern, so the two have to change together.
QString recordFile(long long entryId, long long number)
{
    return QStringLiteral("entry%1-record%2.rec").arg(entryId).arg(number);
}

bool writeRecordFile(const QString& path, qint64 startMs, qint64 endMs, qint64* size)
{
    // QSaveFile puts the file in place only on commit(), so a failed write leaves no half
    // recording for a later load to find. An empty path, which confinedPath() gives for a refused
    // name, fails here as well, and *size is set on success alone.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly))
        return false;
    // A stand-in recording: a short header and a few frames' worth of bytes.
    QByteArray data = recordHeader;
    // Start and end as decimal numbers with one space between them: _loadRecordsLocked() splits
    // this line at the space.
    data += QByteArray::number(startMs) + ' ' + QByteArray::number(endMs) + '\n';
    data += QByteArray(4096, '\x5a');
    if (file.write(data) != data.size() || !file.commit())
        return false;
    *size = data.size();
    return true;
}

} // namespace

// --- EntityCore: set-up and pushes

EntityCore::EntityCore(Kind kind, const EntityContext& context)
    : _kind(kind)
    , _id(context.entityId)
    , _entry(std::dynamic_pointer_cast<Qsm::EntityEntry>(context.entry->ice_clone()))
{
    // The entry was cloned in the initialiser above, so the caller's later edits do not reach this
    // core. The plugs are derived from that copy and start out unused.
    _plugs = _plugsFor(_entry);
    if (_kind == Kind::Domain) {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        _loadRecordsLocked();
    }
}

// Takes up the recordings that earlier runs left on disk. They are filed under the entry's id
// rather than the entity's, so an entry without a positive id has none to look for.
void EntityCore::_loadRecordsLocked()
{
    if (!_entry || _entry->id <= 0)
        return;
    // The wildcard below also lets names like entry7-recordx.rec through; this pattern accepts
    // digits alone and picks out the number.
    const QRegularExpression pattern(QStringLiteral("^entry%1-record(\\d+)\\.rec$").arg(_entry->id));
    const QDir dir(storageRoot() + QLatin1Char('/') + recordArea);
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("entry%1-record*.rec").arg(_entry->id)}, QDir::Files)) {
        const QRegularExpressionMatch match = pattern.match(info.fileName());
        bool ok = false;
        // Digits too long for a long long leave ok false, and the file is skipped.
        const long long number = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        QFile file(info.filePath());
        if (!ok || number <= 0 || !file.open(QIODevice::ReadOnly) || file.readLine() != recordHeader)
            continue;
        // A missing or unreadable date becomes 0, since value() gives an empty array beyond the
        // end of the list.
        const QList<QByteArray> dates = file.readLine().trimmed().split(' ');
        DisplayRecord record;
        record.info.startDate = dates.value(0).toLongLong();
        record.info.endDate = dates.value(1).toLongLong();
        record.info.size = info.size();
        record.info.name = _recordNameLocked(number);
        record.path = info.filePath();
        _records.insert(number, record);
        // Numbering goes on after the highest one found: with files 1 and 4 the next recording
        // gets 5, so an existing file is not overwritten.
        _nextRecordId = std::max(_nextRecordId, number + 1);
    }
}

QString EntityCore::_recordNameLocked(long long number) const
{
    // The machine's name as the user knows it, made a plain file name.
    QString name = _entry ? _entry->shortName : QString();
    // Path separators, characters that some file systems reserve, and control characters each
    // become an underscore, so "web/db" with number 3 is offered as web_db-record-3.rec.
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]")), QStringLiteral("_"));
    // A leading dot would make a hidden file or a directory reference, so such a name is replaced
    // by one built from the id, as is an empty one.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = QStringLiteral("machine%1").arg(_entry ? _entry->id : _id);
    // A file name keeps at most 255 bytes: a long name is cut, never inside a character.
    while (name.toUtf8().size() > 200)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    // With at most 200 bytes of name, the fixed text of 12 bytes and up to 19 digits, the result
    // has at most 231 bytes and stays under the limit of 255.
    return QStringLiteral("%1-record-%2.rec").arg(name).arg(number);
}

EntityCore::~EntityCore() = default;

// Needs a core already owned by a shared_ptr, because the info servant takes a weak reference to
// it. The core in turn holds its main servant weakly and the info servant strongly, so neither
// pair forms a cycle.
void EntityCore::attach(const std::shared_ptr<_Qsm_Entity>& servant)
{
    _servantName = QStringLiteral("entity-%1").arg(_id);
    _infoName = QStringLiteral("entityinfo-%1").arg(_id);
    auto prx = publish<Qsm::EntityPrx>(servant, _servantName);
    auto info = std::make_shared<EntityInfoI>(weak_from_this());
    auto infoPrx = publish<Qsm::EntityInfoPrx>(info, _infoName);
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    _servant = servant;
    _prx = prx;
    _info = info;
    _infoPrx = infoPrx;
    // Kept for the transfers, captures and dumps started later, which publish through the same
    // communicator.
    _communicator = prx ? prx->ice_getCommunicator() : nullptr;
}

void EntityCore::_pushStatus(Qsm::Status status)
{
    // The servants are copied under the state lock and used after it is released. The allowed
    // statuses depend on the status, so their change is announced right behind it.
    std::shared_ptr<_Qsm_Entity> servant;
    std::shared_ptr<EntityInfoI> info;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        servant = _servant.lock();
        info = _info;
    }
    // Index and emission under one lock: the pushes of one entity leave in index order.
    std::lock_guard<std::mutex> push(_pushMutex);
    const long long index = ++_statusIndex;
    if (servant) {
        Q_EMIT servant->statusChanged(status, index);
        Q_EMIT servant->allowedStatusListChanged();
    }
    if (info)
        Q_EMIT info->statusChanged(status, index);
}

void EntityCore::_pushCapturable()
{
    Strovex::IntList list;
    std::shared_ptr<_Qsm_Entity> servant;
    {
        // The list is computed here from the current state, so callers change the status or the
        // captures first and call this afterwards.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        list = _capturableLocked();
        servant = _servant.lock();
    }
    if (servant) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->capturableInterfacesListChanged(list);
    }
}

// --- Rights

std::shared_ptr<Strovex::ACLTarget> EntityCore::_target() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _entry;
}

// The numbers are those of the Right enumeration, which _allowed() and _require() cast to int.
// Reordering that enumeration without this switch would check the wrong right.
static QString rightName(int right)
{
    switch (right) {
    case 0:
        return ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_CHANGESTATUS;
    case 1:
        return ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOTE_DISPLAY;
    case 2:
        return ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_REMOTE_READ_WRITE;
    default:
        return ENTITY_ENTRY_PREFIX + ENTRY_SUFFIX_UPDATE_ENTRY;
    }
}

bool EntityCore::_allowed(const Ice::Current& current, Right right) const
{
    return allowed(current, _target(), rightName(int(right)));
}

void EntityCore::_require(const Ice::Current& current, Right right) const
{
    // Nothing is returned and callers simply go on, so a missing right has to leave here as an
    // exception. Methods that answer false, -1 or nothing instead use _allowed().
    requireRight(current, _target(), rightName(int(right)));
}

// --- Status machine

bool EntityCore::_beginTransition(Qsm::Status target, std::function<void(bool)> done)
{
    // The caller must hold the state mutex, since _status is read and set here without locking,
    // and must push Busy itself once it has let go. Busy also keeps a second request out until
    // _arrive() has run.
    if (_released || _status == Qsm::Status::Busy || _status == Qsm::Status::Unknown)
        return false;
    _status = Qsm::Status::Busy;
    // The timer holds a weak reference. `done` is passed on to _arrive(), which calls it last.
    later<EntityCore>(weak_from_this(), entityTimings().transitionMs,
                      [target, done](EntityCore& core) { core._arrive(target, done); });
    return true;
}

void EntityCore::_arrive(Qsm::Status target, std::function<void(bool)> done)
{
    QList<std::shared_ptr<CaptureI>> ended;
    QList<long long> recorded;
    QStringList gone;
    bool startAddresses = false;
    bool goneAway = false;
    QString leftNode, placedOn;
    Qsm::Resource need;
    {
        // The entity may have been released while the transition was pending. Then the status is
        // left alone, nothing is pushed, and `done` hears false.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_released)
            goneAway = true;
        else
            _status = target;
    }
    if (goneAway) {
        if (done)
            done(false);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // Paused counts as leaving Started too: captures end, addresses go and the password is
        // cleared. The captures are only collected here and ended further down without the lock.
        if (target != Qsm::Status::Started) {
            _stopCapturesLocked(ended);
            _clearAddressesLocked(gone);
            _displayPassword.clear();
        }
        if (target == Qsm::Status::Undefined) {
            // The node is remembered before its name is cleared, so that it can be told below.
            leftNode = _nodeName;
            _nodeName.clear();
        } else if (!_nodeName.isEmpty()) {
            // Any other arrival on a node reports the need again, so a change made to the entry's
            // resources since the last transition reaches the node's figures.
            placedOn = _nodeName;
            need = _needLocked();
        }
        // Paused is missing on purpose: a recording runs on through a pause. The test of
        // _recording below then keeps the resumed machine from starting a second one.
        if (target == Qsm::Status::Undefined || target == Qsm::Status::Stopped || target == Qsm::Status::Suspended)
            _endRecordingLocked(recorded);
        if (target == Qsm::Status::Started) {
            // The first 16 of the 32 hexadecimal digits of a new UUID, so a password from before a
            // pause or stop no longer holds.
            _displayPassword = QUuid::createUuid().toString(QUuid::Id128).left(16);
            // A port free now: a fixed one may be another machine's or another server's.
            _consolePort = _kind == Kind::Domain && QemuConsoles::enabled() ? QemuSpiceLaunch::freeLoopbackPort() : 0;
            auto domain = _domainEntryLocked();
            if (domain && domain->displayRecordEnabled && !_recording) {
                DisplayRecord record;
                record.info.startDate = nowMs();
                record.info.endDate = 0;
                _recording = record;
            }
            startAddresses = _kind == Kind::HybridNetcard || _kind == Kind::WifiAP;
        }
    }
    // From here on the state lock is free, because the node's record, the servants and the
    // captures all push to listeners.
    if (!leftNode.isEmpty())
        recordOnNode(leftNode, _id, std::nullopt);
    if (!placedOn.isEmpty())
        recordOnNode(placedOn, _id, need);
    // The console is started before Started is pushed, so that a client which asks for the display
    // on hearing it finds the console already requested.
    _followConsole(target);
    _pushStatus(target);
    _pushCapturable();
    // Each end() calls back into captureEnded(), which pushes the capturable list again; by then
    // the new status is already out.
    for (const auto& capture : ended)
        capture->end();

    auto servant = _servant.lock();
    if (servant) {
        std::lock_guard<std::mutex> push(_pushMutex);
        // `gone` holds MAC addresses for a network card and peers for an access point; the
        // servant's type decides which signal carries them. On other servants the casts give null
        // and nothing is sent.
        if (auto* domain = dynamic_cast<_Qsm_Domain*>(servant.get())) {
            for (long long id : recorded)
                Q_EMIT domain->displayRecordAdded(id);
        }
        if (auto* card = dynamic_cast<_Qsm_HybridNetcard*>(servant.get())) {
            for (const QString& mac : gone)
                Q_EMIT card->macAddrGone(mac);
        }
        if (auto* ap = dynamic_cast<_Qsm_WifiAP*>(servant.get())) {
            for (const QString& peer : gone)
                Q_EMIT ap->peerLeft(peer);
        }
    }
    if (startAddresses) {
        // The addresses turn up some time after the start, like devices that notice the network.
        later<EntityCore>(weak_from_this(), entityTimings().peersMs, [](EntityCore& core) {
            QStringList added;
            {
                std::lock_guard<std::recursive_mutex> lock(stateMutex());
                // The state is checked again after the wait. If the entity was stopped and
                // restarted meanwhile, two of these timers are pending: the first to run fills the
                // list and the second finds it filled and leaves.
                if (core._released || core._status != Qsm::Status::Started || !core._addresses.isEmpty())
                    return;
                // A different second byte for each kind keeps a card and an access point with the
                // same id from sharing addresses.
                const quint8 family = core._kind == Kind::WifiAP ? 0x57 : 0x48;
                for (int i = 1; i <= 2; ++i)
                    added << syntheticMac(family, core._id, i);
                core._addresses = added;
            }
            auto servant = core._servant.lock();
            if (!servant)
                return;
            std::lock_guard<std::mutex> push(core._pushMutex);
            for (const QString& address : added) {
                if (auto* card = dynamic_cast<_Qsm_HybridNetcard*>(servant.get()))
                    Q_EMIT card->newMacAddr(address);
                if (auto* ap = dynamic_cast<_Qsm_WifiAP*>(servant.get()))
                    Q_EMIT ap->peerJoined(address);
            }
        });
    }
    // Last of all, so define() answers its client after the new status has been pushed.
    if (done)
        done(true);
}

// Brings the machine's console in line with a status just reached. A resumed machine arrives at
// Started as well and so comes through start() again, with the new password.
void EntityCore::_followConsole(Qsm::Status target)
{
    if (_kind != Kind::Domain || !QemuConsoles::enabled())
        return;
    // A paused machine keeps its screen; each start has a password of its own.
    if (target == Qsm::Status::Paused)
        return;
    if (target != Qsm::Status::Started) {
        QemuConsoles::stop(_id);
        return;
    }
    QString name;
    QString password;
    int usbChannels = 0;
    {
        // The values for the start are copied under the lock, and the console itself is started
        // without it.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_displayOverride)
            return; // a display of the tests' own
        name = _entry ? _entry->shortName : QString();
        password = _displayPassword;
        if (const auto domain = _domainEntryLocked())
            usbChannels = domain->usbRedirectionCount;
    }
    QemuConsoles::start(_id, name, _displayPort(), password, usbChannels);
}

// Stops nothing itself: it collects the running captures, and the caller ends them once the state
// lock is released, because CaptureI::end() emits signals.
void EntityCore::_stopCapturesLocked(QList<std::shared_ptr<CaptureI>>& ended)
{
    for (const auto& capture : _captures) {
        if (capture->running())
            ended << capture;
    }
}

void EntityCore::_clearAddressesLocked(QStringList& gone)
{
    // Replaces whatever `gone` held; it stays empty for kinds that have no addresses.
    gone = _addresses;
    _addresses.clear();
}

void EntityCore::_endRecordingLocked(QList<long long>& added)
{
    if (!_recording)
        return;
    DisplayRecord record = *_recording;
    // The recording is closed before its file is written. If the write fails, it is dropped, its
    // number stays used and no id is reported, so clients do not hear of a record without a file.
    _recording.reset();
    const long long id = _nextRecordId++;
    record.info.name = _recordNameLocked(id);
    record.info.endDate = nowMs();
    // Filed under the entry's id, the key by which _loadRecordsLocked() looks for it in a later
    // run.
    record.path = _storage(recordArea, recordFile(_entry ? _entry->id : 0, id));
    qint64 size = 0;
    if (!writeRecordFile(record.path, record.info.startDate, record.info.endDate, &size))
        return;
    record.info.size = size;
    _records.insert(id, record);
    added << id;
}

// What clients may offer as the next status. Only a domain can be paused or suspended; a suspended
// one goes back to Started through restore(), since start() accepts Stopped alone. Busy and
// Unknown give an empty list.
Qsm::StatusList EntityCore::getAllowedStatuses() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    using S = Qsm::Status;
    switch (_status) {
    case S::Undefined:
        return {S::Stopped};
    case S::Stopped:
        return {S::Started, S::Undefined};
    case S::Started:
        if (_kind == Kind::Domain)
            return {S::Stopped, S::Paused, S::Suspended};
        return {S::Stopped};
    case S::Paused:
    case S::PmSuspended:
        return {S::Started, S::Stopped};
    case S::Suspended:
        return {S::Started, S::Undefined};
    case S::Busy:
    case S::Unknown:
        break;
    }
    return {};
}

// --- Qsm::Entity

std::shared_ptr<Qsm::EntityEntry> EntityCore::getEntry() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    // A clone, so callers can keep or change it without touching the entity's own entry.
    return std::dynamic_pointer_cast<Qsm::EntityEntry>(_entry->ice_clone());
}

// The check returns an empty text to accept an entry and a reason to refuse it. updateEntry() runs
// it with the state mutex held, so it must not wait for another thread that needs that mutex.
void EntityCore::setEntryCheck(std::function<QString(const std::shared_ptr<Qsm::EntityEntry>&)> check)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    _entryCheck = std::move(check);
}

// Unlike the check, this callback runs after the lock is released and after the pushes of an
// accepted update.
void EntityCore::setEntryChangedCallback(std::function<void()> changed)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    _entryChanged = std::move(changed);
}

bool EntityCore::updateEntry(const std::shared_ptr<Qsm::EntityEntry>& e, const Ice::Current& current)
{
    _require(current, Right::UpdateEntry);
    // Cheap refusals first, without the lock: no entry, an entry of another kind, or one with
    // network cards that refusedNetcards() turns down.
    if (!e || kindOf(e) != _kind || !refusedNetcards(e, "updateEntry").isEmpty())
        return false;
    Qsm::PlugMap plugs;
    bool plugsChanged = false;
    bool namesChanged = false;
    Qsm::EntityInfoData data;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // The exact type must agree as well, because one Kind can cover more than one entry type
        // and the stored type is reported by infoData().
        if (_released || e->ice_id() != _entry->ice_id())
            return false;
        if (_entryCheck && !_entryCheck(e).isEmpty())
            return false;
        // The client's object is cloned before it is changed and stored, so `e` itself is left as
        // it came.
        auto entry = std::dynamic_pointer_cast<Qsm::EntityEntry>(e->ice_clone());
        // The entry keeps its identity whatever the client sent.
        entry->id = _entry->id;
        entry->uuid = _entry->uuid;
        namesChanged = entry->shortName != _entry->shortName || entry->longName != _entry->longName;
        _entry = entry;
        plugs = _plugsFor(entry);
        // Rebuilt plugs start out unused, so the flag is carried over by id. If plugs 0 and 1 were
        // in use and the new entry has 1 and 2, then 1 stays in use, 2 is free and 0 is gone.
        for (auto it = plugs.begin(); it != plugs.end(); ++it) {
            auto old = _plugs.constFind(it.key());
            if (old != _plugs.constEnd())
                it->used = old->used;
        }
        // Compared after the flags were carried over; before that, any plug in use would look like
        // a change.
        plugsChanged = plugs != _plugs;
        _plugs = plugs;
        // infoData() takes the state mutex again, which works because the mutex is recursive.
        data = infoData();
    }
    auto servant = _servant.lock();
    if (servant) {
        std::lock_guard<std::mutex> push(_pushMutex);
        if (plugsChanged)
            Q_EMIT servant->plugListChanged(plugs);
        Q_EMIT servant->entryChanged();
        // The info servant's data is pushed only for a new name; other edits reach clients through
        // the entity's own entryChanged.
        if (namesChanged && _info)
            Q_EMIT _info->entryChanged(data);
    }
    std::function<void()> changed;
    {
        // Copied under the lock and called without it, so the callback may call back into this
        // entity.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        changed = _entryChanged;
    }
    if (changed)
        changed();
    return true;
}

void EntityCore::define(const QString& nodeId, std::function<void(bool)> response,
                        std::function<void(std::exception_ptr)> exception, const Ice::Current& current)
{
    // The answer to this call comes later through callbacks, so errors found here have to go
    // through `exception` instead of leaving the method.
    try {
        _require(current, Right::ChangeStatus);
        if (!knownNodes().contains(nodeId))
            throw Qsm::EntityError(QStringLiteral("Unknown node"), nodeId);
        if (auto card = std::dynamic_pointer_cast<Qsm::HybridNetcardEntry>(getEntry())) {
            // An entry that names no node can be placed on any known one.
            if (!card->nodeName.isEmpty() && card->nodeName != nodeId)
                throw Qsm::EntityError(QStringLiteral("The hybrid network card belongs to node %1").arg(card->nodeName),
                                       nodeId);
        }
    } catch (...) {
        exception(std::current_exception());
        return;
    }
    const auto user = caller(current);
    bool begun = false;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // An entity that is already defined, or Busy, answers false at once. Otherwise the
        // response is sent from _arrive(), after the Stopped status has gone out.
        if (_status == Qsm::Status::Undefined) {
            begun = _beginTransition(Qsm::Status::Stopped, [response](bool ok) { response(ok); });
            if (begun) {
                // Placed now: the node name is what a client asks for on the Stopped push.
                _nodeName = nodeId;
                // The user counts as 0 when the caller cannot be determined. Placement and user
                // are set only after the transition has begun, so a refused call leaves them
                // untouched.
                _userId = user ? user->id : 0;
            }
        }
    }
    if (!begun) {
        response(false);
        return;
    }
    _pushStatus(Qsm::Status::Busy);
}

bool EntityCore::start(const Ice::Current& current)
{
    _require(current, Right::ChangeStatus);
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // The order of the condition matters, here and in the other status requests:
        // _beginTransition() sets Busy and starts the timer, so it must come last, after the
        // checks that can refuse.
        if (_status != Qsm::Status::Stopped || !_beginTransition(Qsm::Status::Started))
            return false;
    }
    // Pushed after the lock is released; the final status follows from _arrive().
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::stop(const Ice::Current& current)
{
    _require(current, Right::ChangeStatus);
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        using S = Qsm::Status;
        // Paused and PmSuspended machines can be stopped directly, without being resumed first.
        if (_status != S::Started && _status != S::Paused && _status != S::PmSuspended)
            return false;
        if (!_beginTransition(S::Stopped))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::shutdown(const Ice::Current& current)
{
    // Unlike stop(), this needs the guest's help: the 0x10 flag, which getFlags() sets for a
    // domain with ACPI, and a running machine. A paused one is refused.
    _require(current, Right::ChangeStatus);
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // Only a guest with ACPI can be asked to power off.
        if (!(getFlags() & 0x10) || _status != Qsm::Status::Started || !_beginTransition(Qsm::Status::Stopped))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::undefine(const Ice::Current& current)
{
    _require(current, Right::ChangeStatus);
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // Accepted from any settled status, also while running: _arrive() then ends the captures
        // and the recording and takes the entity off its node.
        if (_status == Qsm::Status::Undefined || !_beginTransition(Qsm::Status::Undefined))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::destroy(const Ice::Current&)
{
    // Entities leave a topology through the topology itself.
    return false;
}

bool EntityCore::isDefined() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    // Busy counts as defined, which includes the moments in which a define or undefine is still
    // under way.
    return _status != Qsm::Status::Undefined && _status != Qsm::Status::Unknown;
}

long long EntityCore::getUserId() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _userId;
}

Qsm::PlugMap EntityCore::getPlugs() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _plugs;
}

Qsm::PlugMap EntityCore::getAvailablePlugs() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    Qsm::PlugMap free;
    for (auto it = _plugs.cbegin(); it != _plugs.cend(); ++it) {
        if (!it->used)
            free.insert(it.key(), *it);
    }
    return free;
}

Qsm::Status EntityCore::getStatus() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _status;
}

QString EntityCore::getNodeName() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _nodeName;
}

// The caller must hold the state mutex. Stopped captures stay in _captures until they are removed,
// but no longer occupy their interface. With plugs 0, 1 and 2 and a running capture on 1 the
// result is {0, 2}.
Strovex::IntList EntityCore::_capturableLocked() const
{
    Strovex::IntList list;
    // Wires cannot be captured on, and other entities only while started; both cases give an empty
    // list, as does a running capture on every interface.
    if (_kind == Kind::Wire || _status != Qsm::Status::Started)
        return list;
    QSet<int> taken;
    for (const auto& capture : _captures) {
        if (!capture->running())
            continue;
        // A capture on every interface (-1) takes them all.
        if (capture->plug() == -1)
            return list;
        taken.insert(capture->plug());
    }
    for (auto it = _plugs.cbegin(); it != _plugs.cend(); ++it) {
        if (!taken.contains(int(it.key())))
            list << int(it.key());
    }
    return list;
}

Strovex::IntList EntityCore::getAvailablePlugsForCapture() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _capturableLocked();
}

int EntityCore::getFlags() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    switch (_kind) {
    case Kind::Domain: {
        // The first four bits are common to all domains and two more depend on the entry: ACPI
        // without display recording gives 0x0f | 0x10 = 0x1f. shutdown() tests the 0x10 bit.
        int flags = 0x01 | 0x02 | 0x04 | 0x08;
        auto domain = _domainEntryLocked();
        if (domain && domain->acpi)
            flags |= 0x10;
        if (domain && domain->displayRecordEnabled)
            flags |= 0x20;
        return flags;
    }
    case Kind::Wire:
        return 0;
    default:
        return 0x01;
    }
}

Qsm::RemoteDisplayInfo EntityCore::getRemoteDisplayInfo(const Ice::Current& current)
{
    _require(current, Right::RemoteDisplay);
    bool demoConsole = false;
    int port = 0;
    {
        // The state is read in two rounds because the console check between them may wait. This
        // first round only decides whether that check is needed, and an override makes it
        // unnecessary.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        demoConsole = _kind == Kind::Domain && _status == Qsm::Status::Started && !_displayOverride;
        port = _displayPort();
    }
    // The demo's consoles are asked for but cannot be served: say why, not a port nothing
    // serves. The operation declares only this error, and the client shows its reason.
    // Waited for unlocked: the machine's other calls go on meanwhile.
    if (demoConsole) {
        if (const QString why = QemuConsoles::unavailable(_id, port); !why.isEmpty())
            throw Qsm::RightError(why);
    }
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    Qsm::RemoteDisplayInfo info;
    // Tested again, as the machine may have stopped while the lock was free. An entity without a
    // running display gets a default info rather than an error.
    if (_kind != Kind::Domain || _status != Qsm::Status::Started)
        return info;
    if (_displayOverride) {
        info = *_displayOverride;
        // A keymap set in the override wins; an empty one is filled in from the entry.
        if (auto domain = _domainEntryLocked(); domain && info.keymap.isEmpty())
            info.keymap = domain->graphics.keymap;
        return info;
    }
    info.host = QStringLiteral("127.0.0.1");
    info.port = _displayPort();
    info.type = Qsm::RemoteDisplayType::SPICE;
    info.password = _displayPassword;
    if (auto domain = _domainEntryLocked())
        info.keymap = domain->graphics.keymap;
    return info;
}

void EntityCore::setRemoteDisplay(const Qsm::RemoteDisplayInfo& display)
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    // Wins over the console from now on, and _followConsole() starts no console for a machine that
    // has one.
    _displayOverride = display;
}

// A port of 0 means that none was reserved for a console. The fallback depends on the id alone:
// entity 1234 gives 5900 + 234 = 6134.
int EntityCore::_displayPort() const { return _consolePort > 0 ? _consolePort : 5900 + int(_id % 1000); }

bool EntityCore::isRemoteDisplayInUse() const { return false; }

bool EntityCore::setAllDisplaysAsRO(const Ice::Current& current) const
{
    _require(current, Right::ReadWrite);
    return true;
}

// --- Snapshots (domains)

Qsm::Resource EntityCore::_needLocked() const
{
    // Entities other than domains need nothing, so cpu and memory keep their defaults. A memory of
    // 2097152 KiB becomes 2048 MiB; the division drops any remainder.
    Qsm::Resource need;
    if (const auto domain = _domainEntryLocked()) {
        need.cpu = domain->vCpu;
        need.memory = domain->memory / 1024; // KiB to MiB
    }
    return need;
}

std::shared_ptr<Qsm::DomainEntry> EntityCore::_domainEntryLocked() const
{
    // Null for the other kinds, which the snapshot methods use as their test for a domain. The
    // result shares the object in _entry, so edits made through it change the entity's entry and
    // need the state mutex.
    return std::dynamic_pointer_cast<Qsm::DomainEntry>(_entry);
}

bool EntityCore::createSnapshot(Qsm::Snapshot snapshot, const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        auto domain = _domainEntryLocked();
        if (!domain || _released || snapshot.name.isEmpty() || _status == Qsm::Status::Undefined
            || _status == Qsm::Status::Busy)
            return false;
        // Names identify snapshots in the parent links and in revert and delete, so a second one
        // of the same name is refused.
        for (const auto& s : domain->snapshotList) {
            if (s.name == snapshot.name)
                return false;
        }
        // The parent is the current snapshot, whatever the client sent, and the new one then
        // becomes current. With "base" current, creating "a" and then "b" gives the chain base, a,
        // b.
        snapshot.parentName = domain->currentSnapshotName;
        // A missing date becomes the current time as a string of seconds since the epoch.
        if (snapshot.creationDate.isEmpty())
            snapshot.creationDate = QString::number(QDateTime::currentSecsSinceEpoch());
        domain->snapshotList.append(snapshot);
        domain->currentSnapshotName = snapshot.name;
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->currentSnapshotChanged(snapshot);
        Q_EMIT servant->entryChanged();
    }
    return true;
}

// Moves the current mark and leaves the machine's status as it is. The next snapshot created
// becomes a child of the one named here, which is how the tree branches.
bool EntityCore::revertSnapshot(const QString& name, const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    Qsm::Snapshot snapshot;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        auto domain = _domainEntryLocked();
        if (!domain || _released || _status == Qsm::Status::Busy)
            return false;
        // Works on a copy of the snapshot, because the signal is sent after the lock is gone. An
        // unknown name changes nothing.
        bool found = false;
        for (const auto& s : domain->snapshotList) {
            if (s.name == name) {
                snapshot = s;
                found = true;
            }
        }
        if (!found)
            return false;
        domain->currentSnapshotName = name;
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->currentSnapshotChanged(snapshot);
        Q_EMIT servant->entryChanged();
    }
    return true;
}

bool EntityCore::deleteSnapshot(const QString& name, const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    bool currentChanged = false;
    Qsm::Snapshot newCurrent;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        auto domain = _domainEntryLocked();
        if (!domain || _released)
            return false;
        // One pass both finds the snapshot and looks for children, so nothing has been removed yet
        // when a child makes it return.
        int index = -1;
        for (int i = 0; i < domain->snapshotList.size(); ++i) {
            if (domain->snapshotList[i].name == name)
                index = i;
            // A snapshot with children stays: the tree would lose its links.
            if (domain->snapshotList[i].parentName == name)
                return false;
        }
        if (index < 0)
            return false;
        const QString parent = domain->snapshotList[index].parentName;
        domain->snapshotList.removeAt(index);
        // Deleting the current snapshot makes its parent current: in the chain base, a with "a"
        // current, deleting "a" leaves "base". Deleting a root leaves the name empty, and
        // newCurrent goes out as a default snapshot.
        if (domain->currentSnapshotName == name) {
            domain->currentSnapshotName = parent;
            currentChanged = true;
            for (const auto& s : domain->snapshotList) {
                if (s.name == parent)
                    newCurrent = s;
            }
        }
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->snapshotDeleted(name);
        if (currentChanged)
            Q_EMIT servant->currentSnapshotChanged(newCurrent);
        Q_EMIT servant->entryChanged();
    }
    return true;
}

QString EntityCore::getCurrentSnapshotName() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    auto domain = _domainEntryLocked();
    return domain ? domain->currentSnapshotName : QString();
}

// --- Captures

QString EntityCore::_storage(const QString& area, const QString& name) const { return confinedPath(area, name); }

int EntityCore::startCapture(const Qsm::CaptureJobOptions& c, const Ice::Current& current)
{
    _require(current, Right::ChangeStatus);
    std::shared_ptr<CaptureI> capture;
    int id = 0;
    {
        // The checks and the registration form one step under the lock, so the status cannot
        // change between them, and a refused capture leaves neither an id nor a file behind.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_released || _kind == Kind::Wire)
            throw Qsm::QsmError(QStringLiteral("Captures are not available on this entity"));
        if (_status != Qsm::Status::Started)
            throw Qsm::QsmError(QStringLiteral("The entity is not started"));
        if (c.packetLimit < 0 || c.timeLimit < 0)
            throw Qsm::QsmError(QStringLiteral("Invalid capture limits"));
        if (c.interfaces.isEmpty())
            throw Qsm::QsmError(QStringLiteral("No interface to capture on"));
        QString filterError;
        // Parsed only for its error, and the client gets the reason. CaptureI reads the same text
        // again for its own filter and ignores errors there, so this check must not be dropped.
        Pcap::Filter::parse(c.filters, &filterError);
        if (!filterError.isEmpty())
            throw Qsm::QsmError(filterError);
        const Strovex::IntList free = _capturableLocked();
        // Captures on single interfaces rule out one on all of them: with plugs 0, 1 and 2 and a
        // capture running on 1, two are free out of three and -1 is refused. An entity without
        // plugs refuses -1 too.
        for (int plug : c.interfaces) {
            // -1 captures every interface, so all of them must be free.
            const bool usable = plug == -1 ? !_plugs.isEmpty() && free.size() == _plugs.size() : free.contains(plug);
            if (!usable)
                throw Qsm::QsmError(QStringLiteral("Interface %1 cannot be captured now").arg(plug));
        }
        id = _nextCaptureId++;
        const QString path = _storage(QStringLiteral("captures"),
                                      QStringLiteral("entity%1-capture%2.pcap").arg(_id).arg(id));
        // An empty path means that confinedPath() did not accept the name.
        if (path.isEmpty())
            throw Qsm::QsmError(QStringLiteral("No room for the capture"));
        capture = std::make_shared<CaptureI>(weak_from_this(), _id, id, c, path);
        _captures.insert(id, capture);
    }
    // Outside the lock, as it writes the file's header and publishes the servant. Once it returns,
    // the capture counts as running, so the list pushed below already leaves its interface out.
    capture->begin(_communicator, QStringLiteral("capture-%1-%2").arg(_id).arg(id));
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->interfaceUsed(id);
    }
    _pushCapturable();
    return id;
}

std::shared_ptr<Qsm::CapturePrx> EntityCore::getCaptureById(int id) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    auto it = _captures.constFind(id);
    // Null for an unknown id and also before attach(), when there is no proxy to derive from.
    if (it == _captures.constEnd() || !_prx)
        return nullptr;
    // The capture's proxy is the entity's own with another name in the same identity category. The
    // unchecked cast makes no remote call, so it can be done under the lock.
    return Ice::uncheckedCast<Qsm::CapturePrx>(
        _prx->ice_identity(Ice::Identity{(*it)->publishedName().toStdString(), _prx->ice_getIdentity().category}));
}

Strovex::IntList EntityCore::getCaptures() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _captures.keys();
}

void EntityCore::captureEnded(int id)
{
    // Comes from CaptureI::end(). The capture stays in _captures so that its file can still be
    // downloaded; just its interface becomes free. The signal carries the capture's id, as
    // interfaceUsed did at the start.
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->interfaceReleased(id);
    }
    _pushCapturable();
}

void EntityCore::captureRemoved(int id)
{
    {
        // remove() returns how many entries went, so a second removal, or one after release() has
        // emptied the map, sends no second signal.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (!_captures.remove(id))
            return;
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        Q_EMIT servant->captureJobDelete(id);
    }
}

// --- Domains

bool EntityCore::save(const Ice::Current& current)
{
    // The status requests for domains from here on answer false for a missing right, where start()
    // and stop() go through _require(). On arrival at Suspended the console stops and the
    // recording is closed.
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_kind != Kind::Domain || _status != Qsm::Status::Started || !_beginTransition(Qsm::Status::Suspended))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::restore(const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    {
        // The way back from save(). Arriving at Started opens a new recording if the entry asks
        // for one, since suspending closed the last.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_kind != Kind::Domain || _status != Qsm::Status::Suspended || !_beginTransition(Qsm::Status::Started))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::suspend(const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    {
        // Paused keeps the console and an open recording, unlike save(), but running captures end
        // here as well.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_kind != Kind::Domain || _status != Qsm::Status::Started || !_beginTransition(Qsm::Status::Paused))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::resume(const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    {
        // Accepts Paused alone; a machine put to sleep by save() needs restore(), and one in
        // PmSuspended needs wakeUp().
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_kind != Kind::Domain || _status != Qsm::Status::Paused || !_beginTransition(Qsm::Status::Started))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

bool EntityCore::wakeUp(const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (_kind != Kind::Domain || _status != Qsm::Status::PmSuspended || !_beginTransition(Qsm::Status::Started))
            return false;
    }
    _pushStatus(Qsm::Status::Busy);
    return true;
}

void EntityCore::commitImmutableChanges(const Ice::Current& current)
{
    // The operation returns no value, so each refusal is an EntityError that names its reason.
    if (!_allowed(current, Right::ChangeStatus))
        throw Qsm::EntityError(QStringLiteral("Permission denied: %1").arg(rightName(int(Right::ChangeStatus))),
                               QString());
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    auto domain = _domainEntryLocked();
    if (!domain || !domain->immutable)
        throw Qsm::EntityError(QStringLiteral("The domain is not immutable"), QString());
    if (_status != Qsm::Status::Started)
        throw Qsm::EntityError(QStringLiteral("The domain is not started"), QString());
}

int EntityCore::startMemoryDump(const QString& name, const Ice::Current& current)
{
    if (!_allowed(current, Right::ChangeStatus))
        return -1;
    std::shared_ptr<MemoryDumpI> dump;
    int id = 0;
    {
        // The client's name is tested by itself as well as within the full file name below: behind
        // the prefix, a name with path parts could look different to the check. Any refusal gives
        // -1.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // The dump's name becomes part of a file name: a plain name only.
        if (_kind != Kind::Domain || _released || _status != Qsm::Status::Started
            || confinedPath(QStringLiteral("dumps"), name).isEmpty())
            return -1;
        id = _nextDumpId++;
        const QString fileName = QStringLiteral("entity%1-dump%2-%3").arg(_id).arg(id).arg(name);
        const QString path = _storage(QStringLiteral("dumps"), fileName);
        if (path.isEmpty())
            return -1;
        dump = std::make_shared<MemoryDumpI>(weak_from_this(), id, name, fileName, path);
        _dumps.insert(id, dump);
    }
    // Begun before the signal goes out, so the dump's name is already published when clients hear
    // of it.
    dump->begin(_communicator, QStringLiteral("memorydump-%1-%2").arg(_id).arg(id));
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        if (auto* domain = dynamic_cast<_Qsm_Domain*>(servant.get()))
            Q_EMIT domain->memoryDumpAdded(id);
    }
    // Completion comes after a delay and through a weak reference, so a dump that has been freed
    // by then is skipped.
    std::weak_ptr<MemoryDumpI> weak = dump;
    later<MemoryDumpI>(weak, entityTimings().dumpMs, [](MemoryDumpI& d) { d.complete(); });
    return id;
}

std::shared_ptr<Qsm::MemoryDumpPrx> EntityCore::getMemoryDumpById(int id) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    auto it = _dumps.constFind(id);
    // Works like getCaptureById(): null for an unknown id or before attach().
    if (it == _dumps.constEnd() || !_prx)
        return nullptr;
    return Ice::uncheckedCast<Qsm::MemoryDumpPrx>(
        _prx->ice_identity(Ice::Identity{(*it)->publishedName().toStdString(), _prx->ice_getIdentity().category}));
}

Strovex::IntList EntityCore::getMemoryDumps() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _dumps.keys();
}

void EntityCore::dumpCompleted(int id)
{
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        if (auto* domain = dynamic_cast<_Qsm_Domain*>(servant.get()))
            Q_EMIT domain->memoryDumpChanged(id);
    }
}

void EntityCore::dumpRemoved(int id)
{
    {
        // A dump no longer in the map is not announced again.
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        if (!_dumps.remove(id))
            return;
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        if (auto* domain = dynamic_cast<_Qsm_Domain*>(servant.get()))
            Q_EMIT domain->memoryDumpDeleted(id);
    }
}

Strovex::LongList EntityCore::getDisplayRecords() const
{
    // Finished recordings only: one still running has no number yet and joins the map in
    // _endRecordingLocked().
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _records.keys();
}

Qsm::DisplayRecordInfo EntityCore::getDisplayRecordById(long long id) const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    auto it = _records.constFind(id);
    // An unknown id gives an empty info, whereas downloadDisplayRecord() throws for it.
    return it == _records.constEnd() ? Qsm::DisplayRecordInfo() : it->info;
}

void EntityCore::deleteDisplayRecord(long long id, const Ice::Current& current)
{
    // There is no result to report, so a missing right or an unknown id simply leaves everything
    // as it is.
    if (!_allowed(current, Right::ChangeStatus))
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        auto it = _records.find(id);
        if (it == _records.end())
            return;
        // The file must go together with the map entry, or _loadRecordsLocked() would bring the
        // recording back in a later run.
        QFile::remove(it->path);
        _records.erase(it);
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        if (auto* domain = dynamic_cast<_Qsm_Domain*>(servant.get()))
            Q_EMIT domain->displayRecordDeleted(id);
    }
}

std::shared_ptr<Strovex::FileTransferPrx> EntityCore::downloadDisplayRecord(long long id, const Ice::Current& current)
{
    QString path;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        auto it = _records.constFind(id);
        // The map can still name a file that has vanished from disk; the client gets the same
        // error as for an unknown id.
        if (it == _records.constEnd() || !QFileInfo::exists(it->path))
            throw Qsm::QsmError(QStringLiteral("No display record %1").arg(id));
        path = it->path;
    }
    try {
        // Served without the state lock, on the copied path and without streaming, as a finished
        // recording no longer grows.
        return _transfers.serve(_communicator, path, QFileInfo(path).absolutePath(), false, current);
    } catch (const Strovex::TransferRefused& refused) {
        throw Qsm::QsmError(refused.reason());
    }
}

QStringList EntityCore::getAddresses() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _addresses;
}

// --- EntityInfo

Qsm::EntityInfoData EntityCore::infoData() const
{
    // Takes the lock itself, so it can be called with or without it held. The type is the Ice type
    // id of the stored entry, and the subtype is filled in for domains alone.
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    Qsm::EntityInfoData data;
    data.shortName = _entry->shortName;
    data.longName = _entry->longName;
    data.type = QString::fromStdString(_entry->ice_id());
    if (auto domain = _domainEntryLocked())
        data.subType = domain->type;
    return data;
}

long long EntityCore::entryId() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _entry->id;
}

// --- The topology's side

std::shared_ptr<Qsm::EntityPrx> EntityCore::proxy() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    return _prx;
}

std::shared_ptr<Qsm::EntityInfoPrx> EntityCore::infoProxy() const
{
    std::lock_guard<std::recursive_mutex> lock(stateMutex());
    // Null once the entity has been released, while proxy() goes on returning the last proxy.
    return _released ? nullptr : _infoPrx;
}

bool EntityCore::setPlugUsed(long long plugId, bool used)
{
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        auto it = _plugs.find(plugId);
        // False means a released entity or an unknown plug. Setting a plug to the state it already
        // has succeeds without a push, so clients see real changes only.
        if (_released || it == _plugs.end())
            return false;
        if (it->used == used)
            return true;
        it->used = used;
    }
    if (auto servant = _servant.lock()) {
        std::lock_guard<std::mutex> push(_pushMutex);
        if (used)
            Q_EMIT servant->plugUsed(plugId);
        else
            Q_EMIT servant->plugReleased(plugId);
    }
    return true;
}

void EntityCore::release()
{
    QList<std::shared_ptr<CaptureI>> captures;
    QList<std::shared_ptr<MemoryDumpI>> dumps;
    QString servantName, infoName, leftNode;
    {
        std::lock_guard<std::recursive_mutex> lock(stateMutex());
        // Runs once. _released is set before anything is taken down, so that requests and timers
        // arriving during the rest of this method turn back.
        if (_released)
            return;
        _released = true;
        // The maps are emptied under the lock and their contents released after it. Callbacks that
        // come late, such as captureRemoved(), then find no entry and stay silent.
        captures = _captures.values();
        dumps = _dumps.values();
        _captures.clear();
        _dumps.clear();
        servantName = _servantName;
        infoName = _infoName;
        _infoPrx.reset();
        leftNode = _nodeName;
    }
    if (!leftNode.isEmpty())
        recordOnNode(leftNode, _id, std::nullopt);
    if (_kind == Kind::Domain) {
        // Stopping the console is left to the main thread. Only the id is captured, as the core
        // may be gone by the time this runs.
        laterOnMain(0, [id = _id] {
            if (QemuConsoles::enabled())
                QemuConsoles::stop(id);
        });
    }
    // Released, not ended: clients get no closing signals for captures of an entity that is itself
    // leaving. Files on disk stay.
    for (const auto& capture : captures)
        capture->release();
    for (const auto& dump : dumps)
        dump->release();
    _transfers.releaseAll();
    // The names go last, and are empty if attach() was never called.
    if (!servantName.isEmpty())
        unpublish(servantName);
    if (!infoName.isEmpty())
        unpublish(infoName);
}

Qsm::PlugMap EntityCore::_plugsFor(const std::shared_ptr<Qsm::EntityEntry>& entry) const
{
    // Derives the plugs from the entry alone, each under its own id as key and marked unused;
    // updateEntry() restores the flags of those in use.
    Qsm::PlugMap plugs;
    auto add = [&plugs](long long id, const QString& name) { plugs.insert(id, Qsm::Plug{id, name, false}); };
    // An entry whose type is not recognised is treated as one of this entity's own kind.
    switch (kindOf(entry).value_or(_kind)) {
    case Kind::Domain:
        if (auto machine = std::dynamic_pointer_cast<Qsm::MachineEntry>(entry)) {
            // Network cards keep their keys as plug ids, and unnamed ones are named after the key:
            // cards 0 "lan" and 1 without a name give "lan" and "eth1".
            for (auto it = machine->netcards.cbegin(); it != machine->netcards.cend(); ++it)
                add(it.key(), it->name.isEmpty() ? QStringLiteral("eth%1").arg(it.key()) : it->name);
        }
        break;
    case Kind::Switch:
        if (auto sw = std::dynamic_pointer_cast<Qsm::SwitchEntry>(entry)) {
            // One plug per port, numbered from 0: three ports give p0, p1 and p2, and none gives
            // an empty map.
            for (int i = 0; i < sw->ports; ++i)
                add(i, QStringLiteral("p%1").arg(i));
        }
        break;
    case Kind::Wire:
        add(0, QStringLiteral("left"));
        add(1, QStringLiteral("right"));
        break;
    case Kind::HybridNetcard: {
        auto card = std::dynamic_pointer_cast<Qsm::HybridNetcardEntry>(entry);
        add(0, card && !card->plugIndex.isEmpty() ? card->plugIndex : QStringLiteral("eth0"));
        break;
    }
    case Kind::WifiAP:
        add(0, QStringLiteral("wlan0"));
        break;
    case Kind::TopologyGate:
        for (int i = 0; i < 4; ++i)
            add(i, QStringLiteral("g%1").arg(i));
        break;
    case Kind::Diode:
        add(0, QStringLiteral("in"));
        add(1, QStringLiteral("out"));
        break;
    }
    return plugs;
}

// --- EntityInfoI

EntityInfoI::EntityInfoI(std::weak_ptr<EntityCore> owner)
    : _owner(std::move(owner))
{}

Qsm::Status EntityInfoI::getStatus(const Ice::Current&)
{
    // The core owns this servant, so the reference back is weak. A call that outlives the core
    // gets Unknown here, and 0 or empty data from the other two methods.
    auto owner = _owner.lock();
    return owner ? owner->getStatus() : Qsm::Status::Unknown;
}

long long EntityInfoI::entryId(const Ice::Current&)
{
    auto owner = _owner.lock();
    return owner ? owner->entryId() : 0;
}

Qsm::EntityInfoData EntityInfoI::infoData(const Ice::Current&)
{
    auto owner = _owner.lock();
    return owner ? owner->infoData() : Qsm::EntityInfoData();
}

} // namespace Standin::EntityArea

namespace Standin {

// Puts a recording in the storage under the name that _loadRecordsLocked() looks for. It appears
// when a domain with this entry is next constructed; a core that already exists does not notice
// the file. False means the name was refused or the write failed.
bool writeDisplayRecord(long long entryId, long long number, qint64 startMs, qint64 endMs)
{
    qint64 size = 0;
    return EntityArea::writeRecordFile(confinedPath(EntityArea::recordArea, EntityArea::recordFile(entryId, number)),
                                       startMs, endMs, &size);
}

} // namespace Standin
