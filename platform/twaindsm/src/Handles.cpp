// Relocatable blocks: each block's master pointer is the first member of a record the library
// keeps, so a Handle is that record's address and sizes travel with the block.
#include "twaindsm/Handles.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
    char* master = nullptr; // must stay first: a Handle is the address of this member
    Size size = 0;
    bool locked = false;
};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

struct Registry {
    std::mutex lock;
    std::unordered_map<Block*, std::pair<std::unique_ptr<Block>, std::unique_ptr<char, FreeDeleter>>> live;
    int failNext = 0;
};

Registry& registry() {
    static Registry* r = new Registry; // outlives every static destructor that may dispose
    return *r;
}

Block* asBlock(Handle h) {
    return reinterpret_cast<Block*>(h);
}

} // namespace

extern "C" {

Handle NewHandle(Size size) {
    if (size < 0)
        return nullptr;
    Registry& r = registry();
    std::scoped_lock guard(r.lock);
    if (r.failNext > 0) {
        --r.failNext;
        return nullptr;
    }
    // One byte at least, so that an empty block still has a distinct master pointer.
    std::unique_ptr<char, FreeDeleter> memory(static_cast<char*>(std::calloc(size > 0 ? size : 1, 1)));
    if (!memory)
        return nullptr;
    auto block = std::make_unique<Block>();
    block->master = memory.get();
    block->size = size;
    Block* key = block.get();
    r.live.emplace(key, std::make_pair(std::move(block), std::move(memory)));
    return &key->master;
}

void DisposeHandle(Handle h) {
    if (!h)
        return;
    Registry& r = registry();
    std::scoped_lock guard(r.lock);
    r.live.erase(asBlock(h));
}

Size GetHandleSize(Handle h) {
    if (!h)
        return 0;
    Registry& r = registry();
    std::scoped_lock guard(r.lock);
    auto it = r.live.find(asBlock(h));
    return it == r.live.end() ? 0 : it->first->size;
}

static void setLocked(Handle h, bool locked) {
    if (!h)
        return;
    Registry& r = registry();
    std::scoped_lock guard(r.lock);
    auto it = r.live.find(asBlock(h));
    if (it != r.live.end())
        it->first->locked = locked;
}

void HLock(Handle h) {
    setLocked(h, true);
}

void HUnlock(Handle h) {
    setLocked(h, false);
}

int IsLiveHandle(Handle h) {
    if (!h)
        return 0;
    Registry& r = registry();
    std::scoped_lock guard(r.lock);
    return r.live.count(asBlock(h)) ? 1 : 0;
}

void HandleFailNextForTesting(int count) {
    Registry& r = registry();
    std::scoped_lock guard(r.lock);
    r.failNext = count > 0 ? count : 0;
}

} // extern "C"
