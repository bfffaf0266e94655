// StatusHistory - the short progress texts the status window shows.
//
// A ring of 100 slots of 80 bytes with a write index and a first-entry
// index; the slot at the write index is the next to be filled, so the ring
// keeps the 99 newest texts of at most 79 characters each. The process-wide
// history is changed under StateLock through StatusPrintf.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelta {

class StatusHistory {
public:
    static constexpr size_t kSlots = 100;
    static constexpr size_t kSlotSize = 80;

    // Stores the first 79 characters as the newest entry, dropping the
    // oldest when the ring is full.
    void Add(std::string_view text);
    // Oldest first.
    std::vector<std::string> Entries() const;

private:
    std::array<std::array<char, kSlotSize>, kSlots> slots_{};
    size_t write_ = 0;
    size_t first_ = 0;
};

// Copy of the process-wide history, oldest first (taken under StateLock).
std::vector<std::string> StatusEntries();

// The status window's two progress values, 0-100: the POP3 client's
// (upper) and the SMTP client's (lower); -1 leaves a value as it is and
// others are clamped.
struct StatusProgress {
    int upper = 0;
    int lower = 0;
};
void SetProgress(int upper, int lower);
StatusProgress CurrentProgress();

// Called under StateLock after each new entry (the status window posts
// itself its refresh message here); an empty function removes it.
void SetStatusListener(std::function<void()> listener);

}  // namespace qelta
