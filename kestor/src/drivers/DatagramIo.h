#pragma once
// Connected UDP sockets for request/response drivers (FINS/UDP, BACnet/IP): the peer is fixed
// by connect, so the system hands the socket only datagrams from the device's address and port.

#include <cstddef>
#include <cstdint>
#include <span>

#include "drivers/IoDeadline.h"

struct addrinfo;

namespace ostrel::drivers {

// Largest datagram a driver takes in; a longer one is a failed receive.
constexpr std::size_t kMaxDatagramSize = 4096;

// Turns the stream candidates of a name lookup into datagram ones for the same addresses, so
// connectTcpWithTimeout makes connected UDP sockets of them.
void useDatagramSockets(addrinfo* candidates);

// The whole datagram in one send, never raising SIGPIPE; false (errno set) when the system
// took less.
bool sendDatagram(int fd, std::span<const std::uint8_t> bytes);

struct DatagramReceipt {
    IoResult result = IoResult::Failed;
    std::size_t size = 0;
    int error = 0;  // errno of a failed receive
};

// One datagram into `buffer` before the deadline, waking on the stop flag. A datagram that
// is empty or longer than the buffer is a failed receive. The socket must have had
// limitReceiveToSlice.
DatagramReceipt receiveDatagram(int fd, std::span<std::uint8_t> buffer, const IoDeadline& deadline);

}  // namespace ostrel::drivers
