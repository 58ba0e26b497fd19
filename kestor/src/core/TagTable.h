#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/SeededHash.h"
#include "core/Tag.h"

namespace ostrel::core {

// The tags of a store by path, owning them: open addressing over (hash, record) pairs, so a
// lookup reads one slot and the record it names instead of walking list nodes spread over the
// heap. Not locked: its owner's lock covers it.
class TagTable {
public:
    TagTable() = default;
    TagTable(const TagTable&) = delete;
    TagTable& operator=(const TagTable&) = delete;
    ~TagTable();

    // Inline: every tag write looks its path up here.
    [[gnu::always_inline]] Tag* find(std::string_view path) const { return find(path, [] {}); }
    // find that runs `whileFetching` once, as soon as the record's slot is found: its line is then on
    // its way, so a step that waits for the loads before it (the clock) overlaps it.
    template <class F>
    [[gnu::always_inline]] Tag* find(std::string_view path, F&& whileFetching) const {
        if (slots_.empty()) [[unlikely]] {
            whileFetching();
            return nullptr;
        }
        const std::uint64_t hash = hashOf(path);
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t check = Slot::checkOf(hash);
        std::size_t at = hash & mask;
        // The first slot of the probe whose check matches holds the record nearly always: its line
        // (lock, sample, turn and a short path) is asked for before the wait. In a table 60 % full,
        // about a third of the records lie past their home slot. A free slot names address 0, which a
        // prefetch leaves alone.
        for (Slot s; (s = slots_[at]).word && s.check() != check;) at = (at + 1) & mask;
        __builtin_prefetch(slots_[at].tag());
        whileFetching();
        for (;; at = (at + 1) & mask) {
            const Slot s = slots_[at];
            if (!s.word) return nullptr;
            if (s.check() == check && sameText(s.tag()->path(), path)) return s.tag();
        }
    }
    // False when the path is taken; `tag` is then left with the caller.
    bool insert(std::unique_ptr<Tag>& tag);
    std::unique_ptr<Tag> extract(std::string_view path);  // empty when not there
    std::size_t size() const { return count_; }

    template <class F>
    void forEach(F&& f) const {
        for (const Slot& s : slots_)
            if (s.word) f(*s.tag());
    }

private:
    // One word a slot, so the table a lookup reads at random stays small enough to be cached: the
    // record's address (records are 64-byte aligned, below 2^57) over the top bits of its path's
    // hash, which rule out most other records without reading them. The record is owned; a free
    // slot is 0.
    struct Slot {
        static constexpr int kAddressBits = 51;  // of the address shifted by 6
        static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kAddressBits) - 1;
        static std::uint64_t checkOf(std::uint64_t hash) noexcept { return hash >> kAddressBits; }
        Tag* tag() const noexcept { return reinterpret_cast<Tag*>((word & kAddressMask) << 6); }
        std::uint64_t check() const noexcept { return word >> kAddressBits; }
        std::uint64_t word = 0;
    };
    static std::uint64_t hashOf(std::string_view path) noexcept { return seededHash(path); }
    std::size_t findSlot(std::uint64_t hash, std::string_view path) const;  // slots_.size() when absent
    std::size_t home(const Slot& s) const noexcept { return hashOf(s.tag()->path()) & (slots_.size() - 1); }
    void resize(std::size_t capacity);
    void eraseSlot(std::size_t at);

    // Linear probing over a power-of-two table, kept at most three quarters full.
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace ostrel::core
