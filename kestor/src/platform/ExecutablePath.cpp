/*
 * Resolves the /proc/self/exe link, so neither the working directory nor argv[0] affects the
 * result.
 */
#include "platform/ExecutablePath.h"

namespace ostrel::platform {

std::filesystem::path executableDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

}  // namespace ostrel::platform
