#include "libqsmclient/entry/wireentry.h"
#include "libqsmclient/entry/entityentry_p.h"

#include "common/slice/entries/wireentry.h"
#include "common/slice/entries/wireentryproperties.h"

namespace QsmClient {

class WireEntryPrivate : public EntityEntryPrivate
{
public:
    WireEntryPrivate() = default;
    WireEntryPrivate(const WireEntryPrivate& other, const std::shared_ptr<Qsm::WireEntry>& entry,
                     const std::shared_ptr<Qsm::WireEntryProperties>& properties)
        : EntityEntryPrivate(other, entry, properties)
        , fromEntity(other.fromEntity)
        , toEntity(other.toEntity)
    {}

    QString fromEntity;
    QString toEntity;
};

namespace {
WireEntryPrivate* wireData(CatalogItemPrivate* d) { return static_cast<WireEntryPrivate*>(d); }
} // namespace

WireEntry::WireEntry(Qsm::EntityEntryPtr wireEntry, QObject* parent)
    : EntityEntry(new WireEntryPrivate, std::move(wireEntry), parent)
{}

WireEntry::WireEntry(WireEntryPrivate* d, QObject* parent)
    : EntityEntry(d, parent)
{}

WireEntry::~WireEntry() = default;

std::shared_ptr<Qsm::WireEntry> WireEntry::wireEntry() const
{
    return std::dynamic_pointer_cast<Qsm::WireEntry>(d->item);
}

std::shared_ptr<Qsm::WireEntryProperties> WireEntry::wireEntryProperties() const
{
    return std::dynamic_pointer_cast<Qsm::WireEntryProperties>(entryProperties());
}

QString WireEntry::getFromEntity() const { return wireData(d)->fromEntity; }

void WireEntry::setFromEntity(const QString& text) { wireData(d)->fromEntity = text; }

QString WireEntry::getToEntity() const { return wireData(d)->toEntity; }

void WireEntry::setToEntity(const QString& text) { wireData(d)->toEntity = text; }

#define QSM_WIRE_SETTING(Name, member) \
    int WireEntry::get##Name() const { return wireEntry()->member; } \
    ValidationResult WireEntry::validate##Name(int value) { return storeIfChanged(wireEntry()->member, value); } \
    bool WireEntry::set##Name(int value) { return validate##Name(value) == Changed; }
QSM_WIRE_SETTING(LossLR, lossLR)
QSM_WIRE_SETTING(DelayLR, delayLR)
QSM_WIRE_SETTING(DupLR, dupLR)
QSM_WIRE_SETTING(BandwidthLR, bandwidthLR)
QSM_WIRE_SETTING(MtuLR, mtuLR)
QSM_WIRE_SETTING(LossRL, lossRL)
QSM_WIRE_SETTING(DelayRL, delayRL)
QSM_WIRE_SETTING(DupRL, dupRL)
QSM_WIRE_SETTING(BandwidthRL, bandwidthRL)
QSM_WIRE_SETTING(MtuRL, mtuRL)
#undef QSM_WIRE_SETTING

CatalogItem* WireEntry::duplicateCatalogItem(QObject* parent) const
{
    return duplicateEntry<WireEntry, WireEntryPrivate, Qsm::WireEntry, Qsm::WireEntryProperties>(
        this, static_cast<const WireEntryPrivate*>(d), parent);
}

} // namespace QsmClient

#include "moc_wireentry.cpp"
