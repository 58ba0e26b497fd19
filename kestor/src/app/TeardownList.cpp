#include "app/TeardownList.h"
#include "platform/LogText.h"

#include <spdlog/spdlog.h>

namespace ostrel::app {

namespace {

template <class F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        try {
            spdlog::error("[Kestor] Teardown step threw: {}", platform::sanitizedForLog(e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            spdlog::error("[Kestor] Teardown step threw unknown exception.");
        } catch (...) {
        }
    }
}

}  // namespace

void TeardownList::runAll() noexcept {
    while (!steps_.empty()) {
        auto step = std::make_unique<TeardownStep>(std::move(steps_.back()));
        steps_.pop_back();
        guarded([&] { (*step)(); });  // an empty step throws bad_function_call
        guarded([&] { step.reset(); });
    }
}

}  // namespace ostrel::app
