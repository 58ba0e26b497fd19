#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

namespace ostrel::core {

// An immutable value that readers take without a lock, replaced whole by writers (who serialise
// among themselves). A read borrows a reference with one atomic add on the shared word and gives
// it back with one exchange; a value replaced while it is borrowed is freed by its last reader.
// The word packs the pointer (low 48 bits) with the count of references borrowed through it.
template <class T>
class SharedSnapshot {
    struct Node {
        explicit Node(T v) : value(std::move(v)) {}
        T value;
        // Borrowed references given back after the node was replaced, less those it was replaced
        // with; the node goes when that reaches zero again.
        std::atomic<std::int64_t> returned{0};
    };
    static constexpr int kCountShift = 48;
    static constexpr std::uint64_t kOne = std::uint64_t{1} << kCountShift;
    static constexpr std::uint64_t kPointerMask = kOne - 1;
    static Node* nodeOf(std::uint64_t word) { return reinterpret_cast<Node*>(word & kPointerMask); }

    static std::uint64_t pack(Node* node) {
        const auto bits = reinterpret_cast<std::uint64_t>(node);
        if (bits & ~kPointerMask) throw std::bad_alloc();  // not on Linux's 48-bit user addresses
        return bits;
    }

    static void giveBack(Node* node) {
        if (node->returned.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
    }

public:
    class Ref {
    public:
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        ~Ref() {
            if (node_) owner_.release(node_);
        }
        const T* get() const { return node_ ? &node_->value : nullptr; }
        const T* operator->() const { return get(); }
        explicit operator bool() const { return node_ != nullptr; }

    private:
        friend class SharedSnapshot;
        Ref(const SharedSnapshot& owner, Node* node) : owner_(owner), node_(node) {}
        const SharedSnapshot& owner_;
        Node* node_;
    };

    SharedSnapshot() = default;
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;
    ~SharedSnapshot() { delete nodeOf(word_.load(std::memory_order_acquire)); }  // no reader is left

    // Nothing borrowed when there is no value.
    Ref read() const {
        if (word_.load(std::memory_order_relaxed) == 0) return Ref(*this, nullptr);
        const std::uint64_t word = word_.fetch_add(kOne, std::memory_order_acquire);
        Node* node = nodeOf(word);
        if (!node) {
            release(nullptr);
            return Ref(*this, nullptr);
        }
        return Ref(*this, node);
    }

    // Holds no value after replace(nullptr).
    void replace(std::unique_ptr<T> next) {
        Node* node = next ? new Node(std::move(*next)) : nullptr;
        std::uint64_t word;
        try {
            word = pack(node);
        } catch (...) {
            delete node;
            throw;
        }
        const std::uint64_t old = word_.exchange(word, std::memory_order_acq_rel);
        Node* gone = nodeOf(old);
        if (!gone) return;
        const auto borrowed = static_cast<std::int64_t>(old >> kCountShift);
        // Readers that gave theirs back to the node already made it negative by as many.
        if (gone->returned.fetch_add(borrowed, std::memory_order_acq_rel) + borrowed == 0) delete gone;
    }

private:
    // A borrow taken through the word is given back to the word while it still points at the
    // node, else to the node.
    void release(Node* node) const {
        std::uint64_t word = word_.load(std::memory_order_relaxed);
        while (nodeOf(word) == node && (word >> kCountShift) != 0)
            if (word_.compare_exchange_weak(word, word - kOne, std::memory_order_acq_rel)) return;
        if (node) giveBack(node);
    }

    mutable std::atomic<std::uint64_t> word_{0};
};

}  // namespace ostrel::core
