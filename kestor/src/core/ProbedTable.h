#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ostrel::core {

// Empties slot `at` of a linear-probing table over a power-of-two vector, `home` giving the slot
// an entry's probe starts at: backward-shift deletion keeps every probe run unbroken without
// tombstones.
template <class Slot, class Occupied, class Home>
void eraseProbedSlot(std::vector<Slot>& slots, std::size_t at, Occupied occupied, Home homeOf) {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t next = (at + 1) & mask; occupied(slots[next]); next = (next + 1) & mask) {
        const std::size_t home = homeOf(slots[next]);
        // The entry at `next` may fill the hole at `at` when its home is not in (at, next].
        const bool movable = at <= next ? (home <= at || home > next) : (home <= at && home > next);
        if (!movable) continue;
        slots[at] = std::move(slots[next]);
        at = next;
    }
    slots[at] = Slot{};
}

// The same for slots that carry their key's `hash`.
template <class Slot, class Occupied>
void eraseProbedSlot(std::vector<Slot>& slots, std::size_t at, Occupied occupied) {
    const std::size_t mask = slots.size() - 1;
    eraseProbedSlot(slots, at, occupied, [mask](const Slot& s) { return s.hash & mask; });
}

}  // namespace ostrel::core
