// One table per family of long-lived objects (exec clients, shells, tunnels, SQL connections,
// transfers). Handles count from 1 per table and are never reused while the process lives.
#pragma once

#include "guard.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qx {

template <class T>
class HandleTable {
public:
    using Handle = int64_t;

    // Stores the object under the next handle.
    Handle add(std::shared_ptr<T> object) {
        QX_CHECK(object != nullptr, "a handle needs an object");
        std::lock_guard lock(mu_);
        const Handle handle = ++counter_;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    // The object, shared, so a Close racing this call never frees it under the caller;
    // null for an unknown or closed handle. The table lock is not held while it is used.
    std::shared_ptr<T> find(Handle handle) const {
        std::lock_guard lock(mu_);
        const auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // Takes the object out of the table; null when the handle is unknown or already closed.
    std::shared_ptr<T> remove(Handle handle) {
        std::lock_guard lock(mu_);
        const auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

    // Removes the handle under the lock, then closes the object outside it. Closing an unknown
    // or already closed handle does nothing and answers false.
    template <class CloseFn>
    bool close(Handle handle, CloseFn&& closeObject) {
        std::shared_ptr<T> object = remove(handle);
        if (!object) return false;
        closeObject(*object);
        return true;
    }

    size_t size() const {
        std::lock_guard lock(mu_);
        return objects_.size();
    }

private:
    mutable std::mutex mu_;
    Handle counter_ = 0;
    std::unordered_map<Handle, std::shared_ptr<T>> objects_;
};

}  // namespace qx
