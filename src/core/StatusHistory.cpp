// StatusHistory - the status ring and StatusPrintf.
#include "core/StatusHistory.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/Locks.h"
#include "core/Log.h"

namespace qelta {

namespace {

// Keeps recent status texts and two progress values for display. StatusPrintf formats a text,
// stores it in the one shared ring and then calls the listener, all but the formatting under
// StateLock; StatusEntries copies the ring under the same lock. Progress bypasses that lock and
// lives in two atomics.
constexpr size_t kStatusFormatSize = 500;

StatusHistory& History() {
    static StatusHistory history;
    return history;
}

std::function<void()>& Listener() {
    static std::function<void()> listener;
    return listener;
}

}  // namespace

void StatusHistory::Add(std::string_view text) {
    std::array<char, kSlotSize>& slot = slots_[write_];
    size_t n = std::min(text.size(), kSlotSize - 1);
    std::copy_n(text.data(), n, slot.data());
    slot[n] = '\0';
    write_ = (write_ + 1) % kSlots;
    // Equal indexes mean an empty ring, so the oldest entry is given up before they can meet. The
    // 100th Add fills slot 99, write_ wraps to 0 and first_ moves to 1, leaving 99 entries.
    if (write_ == first_) first_ = (first_ + 1) % kSlots;
}

std::vector<std::string> StatusHistory::Entries() const {
    std::vector<std::string> out;
    for (size_t i = first_; i != write_; i = (i + 1) % kSlots) out.emplace_back(slots_[i].data());
    return out;
}

std::vector<std::string> StatusEntries() {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    return History().Entries();
}

void SetStatusListener(std::function<void()> listener) {
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    Listener() = std::move(listener);
}

void StatusPrintf(const char* fmt, ...) {
    char text[kStatusFormatSize];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> lock(StateLock());
    History().Add(text);
    // The lock is recursive, so a listener may call StatusEntries from here; a slow one holds up
    // other users of StateLock.
    if (Listener()) Listener()();
}

namespace {
std::atomic<int> progressUpper{0};
std::atomic<int> progressLower{0};

void SetOne(std::atomic<int>& v, int value) {
    if (value < 0) return;
    v = value > 100 ? 100 : value;
}
}  // namespace

// The two stores are separate, so a reader in between can see the new upper value with the old
// lower one.
void SetProgress(int upper, int lower) {
    SetOne(progressUpper, upper);
    SetOne(progressLower, lower);
}

StatusProgress CurrentProgress() { return {progressUpper.load(), progressLower.load()}; }

}  // namespace qelta
