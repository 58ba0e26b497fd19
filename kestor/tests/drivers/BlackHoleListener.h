#pragma once
// A loopback listener that never accepts, its queue full: a client's connect to it hangs in SYN
// retries, as one to a controller that drops them does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "drivers/s7/ConnectsUnderWay.h"

namespace ostrel::test {

class BlackHoleListener {
public:
    BlackHoleListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_.push_back(fd);
        }
        fillersWaiting_ = connectsUnderWayTo(port_);
    }
    ~BlackHoleListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    BlackHoleListener(const BlackHoleListener&) = delete;
    BlackHoleListener& operator=(const BlackHoleListener&) = delete;

    std::uint16_t port() const { return port_; }
    // A connect other than the fillers' hangs on the listener now.
    bool connectHangs() const { return connectsUnderWayTo(port_) > fillersWaiting_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
    int fillersWaiting_ = 0;
};

}  // namespace ostrel::test
