// Blocks of one size carved from large chunks, for the nodes of the
// reference platform's tables and its timers.  Allocated one by one from
// the general heap they would lie scattered between the library's
// instances (about 2 KB each), one page apart, so a lookup among 65 536
// interfaces would miss the TLB at every tree level; from a pool they lie
// side by side.  Freed blocks are reused; chunks stay until the process
// ends.
#ifndef VARIZE_PLATFORM_POOL_H
#define VARIZE_PLATFORM_POOL_H

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "varize_platform.h"

namespace platform_pool {

template <size_t Size, size_t Align>
class BlockPool {
public:
    void *take() {
        if (!free_) grow();
        Free *block = free_;
        free_ = block->next;
        return block;
    }
    void give_back(void *p) {
        auto *block = static_cast<Free *>(p);
        block->next = free_;
        free_ = block;
    }
    // Never destroyed: objects of static lifetime (the timer service and its
    // queues) give their blocks back while the process exits, after a pool
    // made later would already be gone.
    static BlockPool &instance() {
        static BlockPool *pool = new BlockPool;
        return *pool;
    }

private:
    union Free {
        Free *next;
        alignas(Align) unsigned char bytes[Size];
    };
    static constexpr size_t kBlocksPerChunk = 1024;
    void grow() {
        if (platform_fault_fires(PLATFORM_FAULT_OWN_MEMORY)) throw std::bad_alloc();
        chunks_.emplace_back(new Free[kBlocksPerChunk]);
        Free *chunk = chunks_.back().get();
        for (size_t i = kBlocksPerChunk; i-- > 0;) give_back(&chunk[i]);
    }
    Free *free_ = nullptr;
    std::vector<std::unique_ptr<Free[]>> chunks_;
};

// A standard allocator over the pools, for node containers (std::set).
template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U> &) {}
    T *allocate(size_t n) {
        if (n != 1) return static_cast<T *>(::operator new(n * sizeof(T)));
        return static_cast<T *>(BlockPool<sizeof(T), alignof(T)>::instance().take());
    }
    void deallocate(T *p, size_t n) {
        if (n != 1) return ::operator delete(p);
        BlockPool<sizeof(T), alignof(T)>::instance().give_back(p);
    }
    template <typename U>
    bool operator==(const Allocator<U> &) const {
        return true;
    }
    template <typename U>
    bool operator!=(const Allocator<U> &) const {
        return false;
    }
};

// One object of T in a pool block.
template <typename T, typename... Args>
T *make(Args &&...args) {
    return new (BlockPool<sizeof(T), alignof(T)>::instance().take()) T{std::forward<Args>(args)...};
}
template <typename T>
void destroy(T *p) {
    p->~T();
    BlockPool<sizeof(T), alignof(T)>::instance().give_back(p);
}

}  // namespace platform_pool

#endif
