#pragma once
// A notification transfer that a stop can cut short while the far end says nothing.

#include <atomic>
#include <string>

#include <curl/curl.h>

namespace ostrel::api {

// curl asks about once a second, even while no byte moves.
inline int abortRequested(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(data);
    return abort && abort->load() ? 1 : 0;
}

inline void cutShortOnAbort(CURL* h, const std::atomic<bool>* abort) {
    if (!abort) return;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortRequested);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, abort);
}

inline std::string transferFailureText(CURLcode rc, const std::atomic<bool>* abort) {
    return rc == CURLE_ABORTED_BY_CALLBACK && abort && abort->load()
               ? std::string("cut short: sending is stopping")
               : std::string("curl_easy_perform() failed: ") + curl_easy_strerror(rc);
}

}  // namespace ostrel::api
