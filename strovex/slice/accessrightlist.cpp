#include "strovex/slice/accessrights.h"

#include <unordered_map>
#include <vector>

namespace Strovex {

namespace {

// Set while a graph is being taken apart: the children lists emptied on the way must
// not start a second walk over the same nodes.
thread_local bool breakingCycles = false;

} // namespace

AccessRightCycleList::~AccessRightCycleList()
{
    if (breakingCycles || isEmpty() || !isDetached()) {
        return;
    }
    bool shared = false;
    for (const auto& right : *this) {
        if (right && right.use_count() > 1) {
            shared = true;
            break;
        }
    }
    if (!shared) {
        return; // plain tree owned by this list alone: ordinary destruction frees it
    }

    // Trial deletion: count the references that the graph holds on each of its nodes.
    // If every node's count equals its use count, nothing outside the graph (or this
    // list) can reach it, and the cycles can go.
    struct Node
    {
        const std::shared_ptr<AccessRight>* ref;
        long internal;
    };
    std::unordered_map<AccessRight*, Node> nodes;
    std::vector<AccessRight*> pending;
    auto reach = [&](const std::shared_ptr<AccessRight>& ref) {
        if (!ref) {
            return;
        }
        auto it = nodes.find(ref.get());
        if (it == nodes.end()) {
            nodes.emplace(ref.get(), Node{&ref, 1});
            pending.push_back(ref.get());
        } else {
            ++it->second.internal;
        }
    };
    for (const auto& right : *this) {
        reach(right);
    }
    while (!pending.empty()) {
        AccessRight* node = pending.back();
        pending.pop_back();
        if (!node->children.isEmpty() && !node->children.isDetached()) {
            return; // another copy of a children list is alive outside the graph
        }
        reach(node->parent);
        for (const auto& child : node->children) {
            reach(child);
        }
    }
    for (const auto& entry : nodes) {
        if (entry.second.ref->use_count() != entry.second.internal) {
            return; // held from outside: the last holder's list breaks it later
        }
    }

    std::vector<std::shared_ptr<AccessRight>> keep;
    keep.reserve(nodes.size());
    for (const auto& entry : nodes) {
        keep.push_back(*entry.second.ref);
    }
    breakingCycles = true;
    for (const auto& node : keep) {
        node->parent.reset();
        node->children.clear();
    }
    breakingCycles = false;
}

} // namespace Strovex
