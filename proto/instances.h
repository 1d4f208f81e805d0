// What the two protocols' instance tables share: records keyed by the
// interface index in their first word, one delete for a whole table, and
// the count by which code that calls a host function notices what the host
// did to the instances meanwhile.
#ifndef VARIZE_PROTO_INSTANCES_H
#define VARIZE_PROTO_INSTANCES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "debug/report.h"
#include "varize_host.h"

namespace proto {

// The table's order: the first 32-bit words (the index), unsigned.  A
// NULL a comes first, then a NULL b.
int instance_cmp(const void *a, const void *b);

// The instance with this index, or NULL (also for no table at all).  The
// table compares the key object's first word only.
template <typename Inst>
Inst *find_instance(void *table, uint32_t ifindex) {
    static_assert(offsetof(Inst, ifindex) == 0, "the key leads the record");
    if (!table) return nullptr;
    return static_cast<Inst *>(avl_find(table, &ifindex));
}

// A new zero-filled instance with this index, held by the table; NULL
// when it cannot be allocated (after stage's message) or when the table
// refuses it (the index is taken: the instance there stays as it is).
template <typename Inst>
Inst *add_instance(void *table, uint32_t ifindex, const char *stage) {
    auto *inst = static_cast<Inst *>(std::calloc(1, sizeof(Inst)));
    if (!inst) {
        report_error("%s: Failed to allocate the interface(%x)\n", stage, ifindex);
        return nullptr;
    }
    inst->ifindex = ifindex;
    if (avl_insert(table, inst) != 0) {
        std::free(inst);
        return nullptr;
    }
    return inst;
}

// Deletes every instance of a table through the protocol's delete
// operation, timers with them; stops at the first delete the table
// refuses, which leaves the rest forgotten.
template <typename Inst, typename Delete>
void delete_every_instance(void *table, Delete delete_one) {
    if (!table) return;
    while (avl_node *n = avl_get_first(table))
        if (delete_one(static_cast<Inst *>(n->record)->ifindex) != 0) return;
}

// Counts the changes a host function may make to a protocol's instances
// while the library waits for it (deleting the interface, or deleting and
// adding it again, ...).  Code after the call goes on with whatever
// instance holds the index now, and looks it up again only when the count
// moved.
class ChangeCount {
public:
    uint32_t now() const { return n_; }
    void note() { ++n_; }

    template <typename Inst, typename Find>
    Inst *after_callback(Inst *inst, uint32_t ifindex, uint32_t before, Find find) const {
        return n_ == before ? inst : find(ifindex);
    }

private:
    uint32_t n_ = 0;
};

// Removes inst, the instance found for ifindex (or NULL), from the table
// and frees its timers (members of Inst, in the order given), then the
// record; notes the change.  VARIZE_ENOENT without an instance,
// VARIZE_EINVAL when the table refuses (the instance and its timers stay as
// they were), each after stage's message.
template <typename Inst, typename... Timers>
int remove_instance(void *table, Inst *inst, uint32_t ifindex, const char *stage,
                    ChangeCount &changes, Timers Inst::*...timers) {
    if (!inst) {
        report_error("%s: Trying to delete non existant if(%x)\n", stage, ifindex);
        return VARIZE_ENOENT;
    }
    if (!avl_delete(table, inst)) {
        report_error("%s: Avl delete failed for if(%x)\n", stage, ifindex);
        return VARIZE_EINVAL;
    }
    ((inst->*timers ? timer_free(inst->*timers) : void()), ...);
    std::free(inst);
    changes.note();
    return 0;
}

// Starts timer from now with the period last given to it, creating it
// (periodic, with callback and arg) when there is none yet and stopping it
// first when there is, so that it runs one whole period from now.  0, or
// after stage's message: VARIZE_ENOMEM when it cannot be made, timer_start's
// failure otherwise (VARIZE_EINVAL for a service that answers a failure
// with 0, which must not read as success).
struct TimerMessages {
    const char *create_failed;  // formats of one %s, the stage
    const char *start_failed;
};
int start_timer(host_timer *&timer, uint32_t period, host_timer_cb callback, void *arg,
                const char *stage, const TimerMessages &messages);

}  // namespace proto

#endif
