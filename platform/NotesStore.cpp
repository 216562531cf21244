/*
 * Hands out the notes store in use: the shared override while one is set, otherwise a new
 * NotesStoreFolder on each call, so callers without an override don't share an instance.
 */
#include "platform/NotesStore.h"

#include "linux/NotesStoreFolder.h"

#include <mutex>

namespace {
std::mutex overrideMutex;
std::shared_ptr<NotesStore> overridden;
} // namespace

std::shared_ptr<NotesStore> NotesStore::current() {
    {
        std::lock_guard lock(overrideMutex);
        if (overridden)
            return overridden;
    }
    return std::make_shared<NotesStoreFolder>();
}

void NotesStore::overrideCurrent(std::shared_ptr<NotesStore> store) {
    std::lock_guard lock(overrideMutex);
    overridden = std::move(store);
}

void NotesStore::resetOverride() {
    overrideCurrent(nullptr);
}
