#pragma once
// The container behind Strovex::AccessRightList.
//
// A list of rights arrives as a cyclic graph: each child names its parent and each
// parent lists its children, all through std::shared_ptr, so the instances would never
// be freed. This list breaks the cycles when it is destroyed, cleared or reassigned as
// the last holder of the graph: if no node of the graph it reaches is held from outside
// the graph (and no other copy of this list or of a children list shares its data), it
// clears every node's parent and children so the nodes can go. A graph that someone
// else still holds is left intact and freed by the last list released over it; code
// that keeps single nodes, or copies of a children list, beyond every list must clear
// their children itself.
//
// Included by the generated Slice header (Strovex.ice); do not include it directly.

#include "rimefold/qticestreams.h"
#include "strovex/strovex_export.h"

#include <memory>
#include <QList>

namespace Strovex {

class AccessRight;

class STROVEX_EXPORT AccessRightCycleList : public QList<std::shared_ptr<AccessRight>>
{
public:
    using Base = QList<std::shared_ptr<AccessRight>>;

    AccessRightCycleList() = default;
    AccessRightCycleList(const Base& other)
        : Base(other)
    {}
    AccessRightCycleList(Base&& other) noexcept
        : Base(std::move(other))
    {}
    AccessRightCycleList(std::initializer_list<std::shared_ptr<AccessRight>> values)
        : Base(values)
    {}
    AccessRightCycleList(const AccessRightCycleList& other) = default;
    AccessRightCycleList(AccessRightCycleList&& other) noexcept = default;
    ~AccessRightCycleList();

    // Replacing or clearing the content releases the old graph like the destructor.
    AccessRightCycleList& operator=(const AccessRightCycleList& other)
    {
        if (this != &other) {
            AccessRightCycleList old(std::move(*this));
            Base::operator=(other);
        }
        return *this;
    }
    AccessRightCycleList& operator=(AccessRightCycleList&& other) noexcept
    {
        if (this != &other) {
            AccessRightCycleList old(std::move(*this));
            Base::operator=(std::move(other));
        }
        return *this;
    }
    void clear() { AccessRightCycleList old(std::move(*this)); }
};

} // namespace Strovex

namespace Ice {

template<>
struct StreamableTraits<Strovex::AccessRightCycleList>
{
    static const StreamHelperCategory helper = StreamHelperCategorySequence;
    static const int minWireSize = 1;
    static const bool fixedLength = false;
};

template<>
struct StreamHelper<Strovex::AccessRightCycleList, StreamHelperCategorySequence>
{
    template<class S>
    static void write(S* stream, const Strovex::AccessRightCycleList& v)
    {
        QtStreamDetail::writeSequence(stream, v);
    }
    template<class S>
    static void read(S* stream, Strovex::AccessRightCycleList& v)
    {
        QtStreamDetail::readSequence(stream, v);
    }
};

} // namespace Ice
