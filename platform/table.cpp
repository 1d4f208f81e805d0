// Ordered table service over std::set (a red-black tree): O(log n) insert,
// find and delete; the order is the caller's comparison function.
//
// A record's key is its first 32-bit word, and it never changes while the
// record is stored.  Each tree node keeps a copy of it beside the record
// pointer, and the comparison function is handed those copies as
// record-shaped key objects (the kind avl_find is given).  So a lookup
// reads tree nodes only, never a stored record: finding a cold interface
// among many costs one cache line per tree level, not three (tree node,
// separate handle, record).  The nodes come from a pool, side by side.
#include <cstring>
#include <new>
#include <set>

#include "pool.h"
#include "varize_platform.h"

namespace {

struct Entry {
    uint32_t key;   // copy of the record's first word
    avl_node node;  // the handle avl_get_first and avl_get_next give out
};

uint32_t key_of(const void *record) {
    uint32_t key;
    std::memcpy(&key, record, sizeof key);
    return key;
}

struct ByKey {
    avl_compare_fn compare;
    bool operator()(const Entry &a, const Entry &b) const { return compare(&a.key, &b.key) < 0; }
};

struct Table {
    explicit Table(avl_compare_fn compare) : entries(ByKey{compare}) {}
    std::set<Entry, ByKey, platform_pool::Allocator<Entry>> entries;  // nodes stay put
};

Table *as_table(void *t) { return static_cast<Table *>(t); }

std::set<Table *> &all_tables() {
    static std::set<Table *> tables;
    return tables;
}

Entry probe_for(const void *record_or_key) { return Entry{key_of(record_or_key), {nullptr}}; }

}  // namespace

extern "C" {

void *avl_create(avl_compare_fn compare, int) {
    if (platform_fault_fires(PLATFORM_FAULT_AVL_CREATE) || !compare) return nullptr;
    // Out of memory answers as a refused call: no exception reaches the library.
    auto *table = platform_fault_fires(PLATFORM_FAULT_OWN_MEMORY) ? nullptr
                                                                  : new (std::nothrow)
                                                                        Table(compare);
    if (!table) return nullptr;
    try {
        all_tables().insert(table);
    } catch (const std::bad_alloc &) {
        delete table;
        return nullptr;
    }
    return table;
}

int avl_insert(void *table, void *record) {
    if (!table || platform_fault_fires(PLATFORM_FAULT_AVL_INSERT)) return -1;
    try {
        return as_table(table)->entries.insert(Entry{key_of(record), {record}}).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

void *avl_find(void *table, const void *key) {
    if (!table) return nullptr;
    auto &entries = as_table(table)->entries;
    auto it = entries.find(probe_for(key));
    return it == entries.end() ? nullptr : it->node.record;
}

int avl_delete(void *table, void *record) {
    if (!table || platform_fault_fires(PLATFORM_FAULT_AVL_DELETE)) return 0;
    auto &entries = as_table(table)->entries;
    auto it = entries.find(probe_for(record));
    if (it == entries.end() || it->node.record != record) return 0;
    entries.erase(it);
    return 1;
}

avl_node *avl_get_first(void *table) {
    if (!table || as_table(table)->entries.empty()) return nullptr;
    // std::set hands out const elements; the handle's record is the caller's.
    return const_cast<avl_node *>(&as_table(table)->entries.begin()->node);
}

avl_node *avl_get_next(void *table, avl_node *node) {
    if (!table || !node) return nullptr;
    auto &entries = as_table(table)->entries;
    auto it = entries.find(probe_for(node->record));
    if (it == entries.end() || ++it == entries.end()) return nullptr;
    return const_cast<avl_node *>(&it->node);
}

void platform_reset_tables(void) {
    for (Table *t : all_tables()) delete t;
    all_tables().clear();
}
}  // extern "C"
