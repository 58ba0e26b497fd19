#pragma once
// The memory a script run may take: a hook on the interpreter's allocators
// counts what each run allocates on its thread and refuses an allocation that
// is too large on its own or would take the run, or the interpreter as a whole,
// over its ceiling. Python turns the refusal into a MemoryError for the script.

#include <cstddef>
#include <cstdint>

namespace ostrel::scripting {

inline constexpr std::size_t kScriptMaxAllocationBytes = std::size_t{64} << 20;
inline constexpr std::int64_t kScriptRunMemoryBytes = std::int64_t{256} << 20;
inline constexpr std::int64_t kScriptEngineMemoryBytes = std::int64_t{1} << 30;

// What one run has allocated and not freed on its own thread.
struct RunMemory {
    std::int64_t bytes = 0;
    bool refused = false;
};

// Wraps the interpreter's raw and arena allocators; once per process, with the
// interpreter initialised.
void installScriptMemoryHooks();
// Bytes the interpreter holds through the hooked allocators.
std::int64_t scriptEngineMemoryBytes();

// Counts the calling thread's allocations against `memory` for its lifetime.
// Nested scopes keep the outer run's account.
class RunMemoryScope {
public:
    explicit RunMemoryScope(RunMemory& memory);
    ~RunMemoryScope();
    RunMemoryScope(const RunMemoryScope&) = delete;
    RunMemoryScope& operator=(const RunMemoryScope&) = delete;

private:
    RunMemory* previous_;
    bool installed_;
};

}  // namespace ostrel::scripting
