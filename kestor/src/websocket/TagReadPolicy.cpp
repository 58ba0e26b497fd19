/*
 * Holds the installed public-read check behind a shared lock; a query takes its own reference and
 * runs the check after unlocking, so a slow check does not hold up a replacement, and a replaced
 * check lives until its last running query ends.
 */
#include "websocket/TagReadPolicy.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace ostrel::api {

namespace {
std::shared_mutex g_lock;
std::shared_ptr<const TagPublicReadCheck> g_check;
}  // namespace

void setTagPublicReadCheck(TagPublicReadCheck check) {
    auto next = check ? std::make_shared<const TagPublicReadCheck>(std::move(check)) : nullptr;
    std::unique_lock l(g_lock);
    g_check = std::move(next);
}

bool isTagPublicRead(const std::string& tagPath) {
    std::shared_ptr<const TagPublicReadCheck> check;
    {
        std::shared_lock l(g_lock);
        check = g_check;
    }
    return check && (*check)(tagPath);
}

}  // namespace ostrel::api
