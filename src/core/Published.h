// Published - a value replaced whole and read as a snapshot on any thread.
//
// A load of std::atomic<std::shared_ptr> takes a lock, and sessions that
// read the same snapshot for every copy of a message spun on it. Each
// thread keeps the snapshot it last took and loads the shared one again
// only after a newer one was stored. A stored value is seen by every load
// that starts after the store returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace qelta {

template <typename T>
class Published {
public:
    explicit Published(std::shared_ptr<const T> first = {}) : value_(std::move(first)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    void Store(std::shared_ptr<const T> value) {
        value_.store(std::move(value));
        // After the store: whoever sees the new number finds the new value.
        generation_.fetch_add(1, std::memory_order_release);
    }

    std::shared_ptr<const T> Load() const {
        struct Kept {
            const Published* owner = nullptr;
            uint64_t generation = 0;
            std::shared_ptr<const T> value;
        };
        thread_local Kept kept;
        const uint64_t now = generation_.load(std::memory_order_acquire);
        if (kept.owner != this || kept.generation != now) {
            kept.value = value_.load();
            kept.owner = this;
            kept.generation = now;
        }
        return kept.value;
    }

private:
    std::atomic<std::shared_ptr<const T>> value_;
    std::atomic<uint64_t> generation_{0};
};

}  // namespace qelta
