/*
 * Drives a serial line through a non-blocking descriptor and termios. open checks the path,
 * configures the line completely and only then publishes the descriptor in the atomic fd_, which
 * the other methods load first. Because the descriptor never blocks, read and write do their
 * waiting in poll, each with a time limit. close swaps -1 into fd_, after which read and write log
 * an error and flushInput does nothing.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>

#include <spdlog/spdlog.h>

#include "platform/LogText.h"

namespace ostrel::platform {
namespace {

// Maps a plain number to the termios constant. A rate outside the list gives nullopt, and open
// then fails instead of choosing a near one.
std::optional<speed_t> speedOf(std::int32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return std::nullopt;
    }
}

// Everything except 5, 6 and 7 means eight data bits, so 0 or 9 also gives CS8.
tcflag_t sizeOf(std::uint8_t dataBits) {
    switch (dataBits) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        default: return CS8;
    }
}

// The steady clock keeps write's deadline unaffected when the wall clock is set.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SerialPort::~SerialPort() { close(); }

std::string SerialPort::devicePath(const std::string& name) {
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

std::string SerialPort::checkCharacterDevice(const std::string& path) {
    // Links are resolved before the checks, so the target counts: a link outside /dev that leads
    // to /dev/ttyUSB0 passes, while a link inside /dev that leads to /tmp/x does not. realpath
    // allocates the result, which is why it is freed here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return "cannot resolve the path";
    std::string real = resolved;
    std::free(resolved);
    if (!real.starts_with("/dev/")) return "'" + real + "' is not under /dev";
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0) return "cannot stat '" + real + "'";
    if (!S_ISCHR(st.st_mode)) return "'" + real + "' is not a character device";
    return {};
}

bool SerialPort::open(const SerialSettings& settings) {
    // Any earlier descriptor goes first, so a failed open leaves the port closed, not still on the
    // old device. The names are set before the checks because the error messages use them.
    close();
    name_ = settings.serialDevice;
    shownName_ = sanitizedForLog(name_);
    const std::string path = devicePath(name_);
    // Editing a device must never point the gateway at an ordinary file.
    if (auto why = checkCharacterDevice(path); !why.empty()) {
        spdlog::error("[SerialPort] Refusing to open '{}': {}", shownName_, sanitizedForLog(why));
        return false;
    }
    // O_NONBLOCK keeps open from waiting for a carrier signal and makes later reads and writes
    // return EAGAIN instead of blocking. O_NOCTTY stops the line from becoming the controlling
    // terminal, and O_CLOEXEC keeps it out of executed programs.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        spdlog::error("[SerialPort] Failed to open '{}' (error {})", shownName_, errno);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);  // no sharing; a pty may refuse, which is harmless
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        spdlog::error("[SerialPort] tcgetattr failed for '{}' (error {})", shownName_, errno);
        ::close(fd);
        return false;
    }
    auto speed = speedOf(settings.baud);
    if (!speed) {
        spdlog::error("[SerialPort] Unsupported baud rate {} for '{}'", settings.baud, shownName_);
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    // The size is a multi-bit field, so the old value must be cleared before the new one is OR-ed
    // in. CLOCAL then ignores the modem control lines and CREAD enables the receiver.
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= sizeOf(settings.dataBits) | CLOCAL | CREAD;
    if (settings.stopBits >= 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // Odd parity needs both PARENB and PARODD; even needs PARENB alone. Input parity checking is
    // turned on only together with parity.
    if (settings.parity == SerialParity::Even || settings.parity == SerialParity::Odd) {
        tio.c_cflag |= PARENB;
        if (settings.parity == SerialParity::Odd) tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    // With both at zero a read returns at once with whatever has arrived; the waiting is left to
    // poll in read().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        spdlog::error("[SerialPort] tcsetattr failed for '{}' (error {})", shownName_, errno);
        ::close(fd);
        return false;
    }
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);  // DTR held on where the line has one
    ::tcflush(fd, TCIOFLUSH);
    // Stored last, so isOpen() turns true only for a fully configured line.
    fd_.store(fd);
    spdlog::info("[SerialPort] Opened '{}' at {} baud", shownName_, settings.baud);
    return true;
}

std::vector<std::uint8_t> SerialPort::read(std::size_t maxBytes, int timeoutMs) {
    int fd = fd_.load();
    if (fd < 0) {
        spdlog::error("[SerialPort] read() called on closed port '{}'", shownName_);
        return {};
    }
    pollfd p{fd, POLLIN, 0};
    // A negative time-out would make poll wait without limit, so it is treated as zero.
    int ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready <= 0) {
        if (ready < 0 && errno != EINTR) spdlog::error("[SerialPort] Read failed on '{}' (error {})", shownName_, errno);
        return {};
    }
    std::vector<std::uint8_t> buf(maxBytes);
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            spdlog::error("[SerialPort] Read failed on '{}' (error {})", shownName_, errno);
        return {};
    }
    // One read may give fewer bytes than asked for, so the buffer shrinks to the real count;
    // callers must expect partial messages.
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool SerialPort::write(const std::vector<std::uint8_t>& bytes) {
    int fd = fd_.load();
    if (fd < 0) {
        spdlog::error("[SerialPort] write() called on closed port '{}'", shownName_);
        return false;
    }
    // The whole buffer within 2000 ms.
    const auto deadline = steadyMs() + 2000;
    std::size_t done = 0;
    // The kernel may accept only part of the buffer, so the loop continues from `done`. All rounds
    // share one deadline: after 1500 ms the next poll may wait at most 500 ms. An empty buffer
    // succeeds without any system call.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        auto left = deadline - steadyMs();
        if (left <= 0) {
            // Set by hand so that the log line below reports the time-out.
            errno = ETIMEDOUT;
            break;
        }
        // The result of poll is not needed, since the next round tries the write again and checks
        // the deadline itself.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    if (done < bytes.size()) {
        spdlog::error("[SerialPort] Write failed on '{}' (error {})", shownName_, errno);
        return false;
    }
    return true;
}

void SerialPort::flushInput() {
    int fd = fd_.load();
    if (fd >= 0) ::tcflush(fd, TCIFLUSH);
}

void SerialPort::close() {
    // The exchange makes a repeated close harmless: the destructor after an explicit close finds
    // -1 and cannot close a number that the system has since given to another file.
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
}

}  // namespace ostrel::platform
