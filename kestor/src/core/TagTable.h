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
    // find that runs `whileFetching` once, as soon as the first slot is read: the record's lines are
    // then on their way, so a step that waits for the loads before it (the clock) overlaps them.
    template <class F>
    [[gnu::always_inline]] Tag* find(std::string_view path, F&& whileFetching) const {
        if (slots_.empty()) [[unlikely]] {
            whileFetching();
            return nullptr;
        }
        const std::uint64_t hash = hashOf(path);
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        // The two lines a write touches: the lock and path, the sample.
        const auto record = reinterpret_cast<std::uintptr_t>(slots_[at].tag);
        __builtin_prefetch(reinterpret_cast<const void*>(record));
        __builtin_prefetch(reinterpret_cast<const void*>(record + 64));
        whileFetching();
        for (;; at = (at + 1) & mask) {
            const Slot& s = slots_[at];
            if (!s.tag) return nullptr;
            if (s.hash == hash && sameText(s.tag->path(), path)) return s.tag;
        }
    }
    // False when the path is taken; `tag` is then left with the caller.
    bool insert(std::unique_ptr<Tag>& tag);
    std::unique_ptr<Tag> extract(std::string_view path);  // empty when not there
    std::size_t size() const { return count_; }

    template <class F>
    void forEach(F&& f) const {
        for (const Slot& s : slots_)
            if (s.tag) f(*s.tag);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        Tag* tag = nullptr;  // owned; a slot without one is free
    };
    static std::uint64_t hashOf(std::string_view path) noexcept { return seededHash(path); }
    std::size_t findSlot(std::uint64_t hash, std::string_view path) const;  // slots_.size() when absent
    void resize(std::size_t capacity);
    void eraseSlot(std::size_t at);

    // Linear probing over a power-of-two table, kept at most half full.
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace ostrel::core
