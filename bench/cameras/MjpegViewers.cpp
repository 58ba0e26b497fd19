// Reads motion-JPEG streams for a while and counts the frames that arrive.
//   mjpeg_viewers SECONDS VIEWERS URL [USER PASSWORD]
// With a user the camera is asked directly (Digest); prints frames per second
// over all viewers.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace {

constexpr std::string_view kBoundary = "--frame\r\n";

struct Viewer {
    std::string tail;  // the end of the last chunk, for a boundary split across two
    long frames = 0;
    std::chrono::steady_clock::time_point until;
};

std::size_t onBody(char* data, std::size_t, std::size_t n, void* arg) {
    auto& v = *static_cast<Viewer*>(arg);
    std::string text = v.tail + std::string(data, n);
    for (std::size_t at = text.find(kBoundary); at != std::string::npos; at = text.find(kBoundary, at + 1)) ++v.frames;
    v.tail = text.substr(text.size() > kBoundary.size() - 1 ? text.size() - (kBoundary.size() - 1) : 0);
    return std::chrono::steady_clock::now() < v.until ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: mjpeg_viewers SECONDS VIEWERS URL [USER PASSWORD]\n");
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    const std::string url = argv[3];
    const std::string user = argc == 6 ? argv[4] : "";
    const std::string password = argc == 6 ? argv[5] : "";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Viewer> viewers(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (auto& v : viewers) {
        v.until = start + std::chrono::seconds(seconds);
        threads.emplace_back([&v, &url, &user, &password] {
            CURL* curl = curl_easy_init();
            if (!curl) return;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &v);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
            if (!user.empty()) {
                curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
                curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
                curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
            }
            curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long frames = 0;
    for (const auto& v : viewers) frames += v.frames;
    std::printf("%.2f\n", static_cast<double>(frames) / elapsed);
    curl_global_cleanup();
    return 0;
}
