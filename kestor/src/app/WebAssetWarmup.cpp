#include "app/WebAssetWarmup.h"
#include "platform/LogText.h"

#include <chrono>
#include <fstream>
#include <vector>

#include <spdlog/spdlog.h>

namespace ostrel::app {

void warmWebAssets(const std::filesystem::path& webRoot, uint64_t byteCap, const std::function<bool()>& stopping) {
    namespace fs = std::filesystem;
    try {
        std::error_code ec;
        if (webRoot.empty() || !fs::is_directory(webRoot, ec)) return;
        const auto started = std::chrono::steady_clock::now();
        std::vector<char> buffer(65536);
        uint64_t total = 0;
        uint64_t files = 0;
        // A bundle on a slow or stuck disk must not hold a stop asked during the start.
        const auto cut = [&] {
            if (!stopping || !stopping()) return false;
            spdlog::info("[Kestor] Web-asset warmup cut short: the gateway is stopping.");
            return true;
        };
        bool stopped = false;
        for (fs::recursive_directory_iterator it(webRoot, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if ((stopped = cut())) break;
            if (!it->is_regular_file(ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            if (!in) continue;
            while (in && !(stopped = cut())) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                total += static_cast<uint64_t>(in.gcount());
            }
            if (stopped) break;
            ++files;
            if (total > byteCap) {
                spdlog::warn("[Kestor] Web-asset warmup stopped at {} MB — is --web-dist pointing at the right directory?",
                             total / 1048576);
                break;
            }
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        spdlog::info("[Kestor] Warmed {} web asset files ({} KB) in {} ms.", files, total / 1024, ms.count());
    } catch (const std::exception& e) {
        spdlog::warn("[Kestor] Web-asset warmup failed (non-fatal): {}", platform::sanitizedForLog(e.what()));
    } catch (...) {
        spdlog::warn("[Kestor] Web-asset warmup failed (non-fatal, unknown exception).");
    }
}

}  // namespace ostrel::app
