#pragma once
// Talks HTTP to a gateway started by a test: free loopback ports and requests
// made with curl.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/FreePort.h"
#include "support/Process.h"

namespace ostrel::test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) != 0; }
};

// One request with curl; `extra` are further curl arguments (-X, -H, -d ...).
// The path is sent as written (no dot-segment folding), TLS is not verified.
inline HttpReply httpRequest(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"/usr/bin/curl", "-s", "-i", "-k", "--path-as-is", "--max-time", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const auto r = runProcess(args);
    HttpReply reply;
    std::string raw = r.out;
    // Interim answers ("100 Continue") come first: the final one is the reply.
    while (raw.starts_with("HTTP/1.1 1") && raw.find("\r\n\r\n") != std::string::npos &&
           raw.compare(raw.find("\r\n\r\n") + 4, 5, "HTTP/") == 0)
        raw.erase(0, raw.find("\r\n\r\n") + 4);
    const auto headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return reply;
    reply.body = raw.substr(headerEnd + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos < headerEnd) {
        auto eol = raw.find("\r\n", pos);
        if (eol == std::string::npos || eol > headerEnd) eol = headerEnd;
        const std::string line = raw.substr(pos, eol - pos);
        if (first) {
            const auto sp = line.find(' ');
            if (sp != std::string::npos) reply.status = std::atoi(line.c_str() + sp + 1);
            first = false;
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[name] = value;
        }
        pos = eol + 2;
    }
    return reply;
}

// A project file whose gateway listens on loopback only, on the given ports.
// `kestorExtra` is further JSON members of the "kestor" section, e.g.
// R"("tlsDisable": true)".
inline void writeProjectFile(const std::string& path, int port, int httpsPort, const std::string& kestorExtra = {}) {
    std::ofstream out(path);
    out << R"({"kestor": {"bindAddress": "127.0.0.1", "port": )" << port << R"(, "httpsPort": )" << httpsPort
        << (kestorExtra.empty() ? "" : ", " + kestorExtra) << "}}\n";
}

}  // namespace ostrel::test
