/*
 * Packs each record's address and the top bits of its path's hash into one word and places it by
 * linear probing. A probe starts at the hash's low bits and steps on until a free slot ends it, so
 * a table with slots must always keep one free. Insertion and extraction both search with findSlot
 * first, and ownership enters and leaves as a unique_ptr while the slot holds only bits.
 */
#include "core/TagTable.h"
#include "core/ProbedTable.h"

#include <algorithm>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_LEAK_CHECKED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define OSTREL_LEAK_CHECKED 1
#endif
#ifdef OSTREL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace ostrel::core {

TagTable::~TagTable() {
    for (Slot& s : slots_) delete s.tag();
}

std::size_t TagTable::findSlot(std::uint64_t hash, std::string_view path) const {
    // Without slots the mask would wrap to all ones; 0 equals slots_.size() here, so callers still
    // read it as absent.
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& s = slots_[at];
        if (!s.word) return slots_.size();
        if (s.check() == Slot::checkOf(hash) && s.tag()->path() == path) return at;
    }
}

void TagTable::resize(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t mask = capacity - 1;
    for (const Slot& s : old) {
        if (!s.word) continue;
        // The slot keeps only the top 13 bits of the hash, so the home index needs the path hashed
        // again.
        std::size_t at = hashOf(s.tag()->path()) & mask;
        while (slots_[at].word) at = (at + 1) & mask;
        slots_[at] = s;
    }
}

bool TagTable::insert(std::unique_ptr<Tag>& tag) {
    const std::uint64_t hash = hashOf(tag->path());
    if (findSlot(hash, tag->path()) < slots_.size()) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(tag.get());
    // Records are aligned to 64 bytes and user addresses stay below 2^57; a slot keeps no other.
    if (address % 64 != 0 || (address >> 6) > Slot::kAddressMask) throw std::bad_alloc();
    // Grows before the free slot is sought, as growing moves every slot. With 16 slots the 13th
    // record doubles the table: 13 * 4 = 52 exceeds 48.
    if ((count_ + 1) * 4 > slots_.size() * 3) resize(std::max<std::size_t>(16, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].word) at = (at + 1) & mask;
    slots_[at].word = (Slot::checkOf(hash) << Slot::kAddressBits) | (address >> 6);
#ifdef OSTREL_LEAK_CHECKED
    // A slot's word is no pointer the leak checker can follow; the table owns and frees the record.
    __lsan_ignore_object(tag.get());
#endif
    // Ownership passes only once the slot is written; a throw above leaves the record with the
    // caller.
    tag.release();
    ++count_;
    return true;
}

std::unique_ptr<Tag> TagTable::extract(std::string_view path) {
    const std::size_t at = findSlot(hashOf(path), path);
    if (at >= slots_.size()) return nullptr;
    // Takes the address before the slot that holds it is erased.
    std::unique_ptr<Tag> out(slots_[at].tag());
    eraseSlot(at);
    return out;
}

void TagTable::eraseSlot(std::size_t at) {
    --count_;
    eraseProbedSlot(
        slots_, at, [](const Slot& s) { return s.word != 0; }, [this](const Slot& s) { return home(s); });
    // A table left mostly empty gives its memory back.
    if (slots_.size() > 16 && count_ * 8 < slots_.size()) resize(slots_.size() / 2);
}

}  // namespace ostrel::core
