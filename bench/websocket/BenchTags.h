#pragma once
// What both WebSocket benches share: a real tag manager with numbered tags,
// and the process's CPU time.

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/EventBus.h"
#include "core/InternalProvider.h"
#include "core/TagManager.h"

namespace ostrel::bench {

struct BenchTags {
    std::unique_ptr<core::TagManager> tags;
    std::vector<std::string> paths;  // full paths, in registration order
};

// count memory tags in DEFAULT, named by pathOf(i), each starting at initial.
inline BenchTags makeBenchTags(const std::filesystem::path& dir, int count, double initial,
                               const std::function<std::string(int)>& pathOf) {
    auto bus = std::make_unique<core::EventBus>();
    auto provider = std::make_unique<core::InternalProvider>("DEFAULT", dir / "ostrel_memory.db");
    provider->setChangeCallback([b = bus.get()](const core::TagChangeEvent& e) { b->publish(e); });
    BenchTags out{std::make_unique<core::TagManager>(std::move(provider), std::move(bus)), {}};
    for (int i = 0; i < count; ++i) {
        const std::string path = pathOf(i);
        out.tags->registerTagInProvider("DEFAULT", path, {initial, core::TagQuality::Good, 0}, false, "");
        out.paths.push_back("[DEFAULT]" + path);
    }
    return out;
}

inline double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace ostrel::bench
