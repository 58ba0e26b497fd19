// Opens one TCP connection (connect only, 1.5 s limit) to every host:port
// given, all in parallel, and prints the wall time in milliseconds.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) urls.push_back("http://" + std::string(argv[i]) + "/");
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (const auto& url : urls)
        threads.emplace_back([url] {
            CURL* curl = curl_easy_init();
            if (!curl) return;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 1500L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        });
    for (auto& t : threads) t.join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld\n", static_cast<long long>(ms));
    curl_global_cleanup();
    return 0;
}
