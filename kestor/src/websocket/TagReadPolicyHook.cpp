/*
 * Keeps the policy's two anonymous-access checks in one immutable object that is replaced as a
 * whole, so a query cannot see one check from the old pair and one from the new. Queries copy the
 * pointer under the mutex and call the check after releasing it.
 */
#include "websocket/TagReadPolicyHook.h"

#include <memory>
#include <mutex>

namespace ostrel::api {

namespace {

struct Hook {
    TagPublicReadCheck isPublicRead;
    TagPolicyDefaultOpenCheck defaultOpen;
};

std::mutex g_mutex;
std::shared_ptr<const Hook> g_hook;

std::shared_ptr<const Hook> current() {
    std::lock_guard lock(g_mutex);
    return g_hook;
}

}  // namespace

void setTagReadPolicyHook(TagPublicReadCheck isPublicRead, TagPolicyDefaultOpenCheck defaultOpen) {
    auto hook = std::make_shared<const Hook>(Hook{std::move(isPublicRead), std::move(defaultOpen)});
    std::lock_guard lock(g_mutex);
    g_hook = std::move(hook);
}

bool isTagPathPublicRead(const std::string& tagPath) {
    if (tagPath.find('.') != std::string::npos) return false;
    const auto hook = current();
    if (!hook || !hook->isPublicRead) return false;
    // A check that throws counts as a refusal, so its exception does not reach the caller.
    try {
        return hook->isPublicRead(tagPath);
    } catch (...) {
        return false;
    }
}

bool isTagPolicyDefaultOpen() {
    const auto hook = current();
    if (!hook || !hook->defaultOpen) return false;
    try {
        return hook->defaultOpen();
    } catch (...) {
        return false;
    }
}

}  // namespace ostrel::api
