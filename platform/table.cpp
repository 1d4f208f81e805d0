// Ordered table service over std::set (a red-black tree): O(log n) insert,
// find and delete; the order is the caller's comparison function.
#include <set>

#include "varize_platform.h"

namespace {

struct Node : avl_node {};

struct ByRecord {
    avl_compare_fn compare;
    bool operator()(const avl_node *a, const avl_node *b) const {
        return compare(a->record, b->record) < 0;
    }
};

struct Table {
    explicit Table(avl_compare_fn compare) : nodes(ByRecord{compare}) {}
    std::set<avl_node *, ByRecord> nodes;
};

Table *as_table(void *t) { return static_cast<Table *>(t); }

std::set<Table *> &all_tables() {
    static std::set<Table *> tables;
    return tables;
}

}  // namespace

extern "C" {

void *avl_create(avl_compare_fn compare, int) {
    if (platform_fault_fires(PLATFORM_FAULT_AVL_CREATE) || !compare) return nullptr;
    auto *table = new Table(compare);
    all_tables().insert(table);
    return table;
}

int avl_insert(void *table, void *record) {
    if (!table || platform_fault_fires(PLATFORM_FAULT_AVL_INSERT)) return -1;
    auto *node = new Node;
    node->record = record;
    if (!as_table(table)->nodes.insert(node).second) {
        delete node;
        return -1;
    }
    return 0;
}

void *avl_find(void *table, const void *key) {
    if (!table) return nullptr;
    avl_node probe{const_cast<void *>(key)};
    auto &nodes = as_table(table)->nodes;
    auto it = nodes.find(&probe);
    return it == nodes.end() ? nullptr : (*it)->record;
}

int avl_delete(void *table, void *record) {
    if (!table || platform_fault_fires(PLATFORM_FAULT_AVL_DELETE)) return 0;
    avl_node probe{record};
    auto &nodes = as_table(table)->nodes;
    auto it = nodes.find(&probe);
    if (it == nodes.end() || (*it)->record != record) return 0;
    avl_node *node = *it;
    nodes.erase(it);
    delete static_cast<Node *>(node);
    return 1;
}

avl_node *avl_get_first(void *table) {
    if (!table || as_table(table)->nodes.empty()) return nullptr;
    return *as_table(table)->nodes.begin();
}

avl_node *avl_get_next(void *table, avl_node *node) {
    if (!table || !node) return nullptr;
    auto &nodes = as_table(table)->nodes;
    auto it = nodes.find(node);
    if (it == nodes.end() || ++it == nodes.end()) return nullptr;
    return *it;
}

void platform_reset_tables(void) {
    for (Table *t : all_tables()) {
        for (avl_node *n : t->nodes) delete static_cast<Node *>(n);
        delete t;
    }
    all_tables().clear();
}
}  // extern "C"
