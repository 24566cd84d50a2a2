#pragma once
// Forward declarations of the Slice types that the catalog entries' public headers name.
// Callers that read those values include the generated headers themselves; the entry
// headers stay free of Ice so that the GUI can include them cheaply.

#include <memory>

namespace Strovex {
struct AccessControlList;
} // namespace Strovex

namespace Qsm {
class CatalogItem;
class Folder;
class Entry;
class EntityEntry;
class MachineEntry;
class DomainEntry;
class WireEntry;
class SwitchEntry;
class WifiAPEntry;
class HybridNetcardEntry;
class TopologyGateEntry;
class DiodeEntry;
class TopologyEntry;
class EntryProperties;
class EntityEntryProperties;
class MachineEntryProperties;
class DomainEntryProperties;
class WireEntryProperties;
class SwitchEntryProperties;
class EntityInfoPrx;

struct Disk;
struct OperatingSystem;
struct Clock;
struct Graphics;
struct Input;
struct Snapshot;
struct Netcard;
struct Vlan;

// The generated enumerations, as slice2cpp declares them.
enum class Status : unsigned char;
enum class LockType : unsigned char;
enum class SwitchType : unsigned char;
enum class EntityEntryStatus : unsigned char;
enum class TopologyEntryStatus : unsigned char;
enum class EntryCloneType : unsigned char;
enum class EntityCloneJobFlags : unsigned char;

// The name under which the entry classes' invokable constructors declare their entry.
using EntityEntryPtr = ::std::shared_ptr<EntityEntry>;
using EntryPropertiesPtr = ::std::shared_ptr<EntryProperties>;
} // namespace Qsm
