/*
 * Speaks the virtual reader's protocol over a Unix stream socket that one Connection owns. Opening
 * retries until something listens, and every message then starts with the same header of two
 * integers, followed by pixels only for an image. A positive first integer is an image width,
 * while negative ones mark control messages. All sending goes through one loop that copes with
 * partial writes, and failures surface as FeedError.
 */
#include "fpfeed/FeedClient.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fpfeed {

namespace {

// Reads errno, so call it before another system call can overwrite the value.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Writes the same bytes on any host: 300 (0x12C) becomes 2C 01 00 00, and -1 becomes FF FF FF FF.
void putLittleEndian(std::uint8_t* out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

} // namespace

Connection Connection::open(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw FeedError("invalid socket path '" + path + "'");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each attempt gets a new socket, and a failed one is closed before the next try.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw FeedError(systemError("socket"));
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return Connection(fd);
        }
        // close() may change errno, so the cause is kept here and put back before the message is
        // built.
        const int error = errno;
        ::close(fd);
        // Missing or refused: the reader is not open yet. Anything else will not heal.
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN) {
            errno = error;
            throw FeedError(systemError("cannot connect to " + path));
        }
        // Checked after an attempt, so even a zero timeout tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            throw FeedError("no virtual reader listens on " + path +
                            " (is a fingerprint dialog open with FP_VIRTUAL_IMAGE set?)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Connection::Connection(Connection&& other) noexcept : fd_(other.fd_) {
    // The source gives up the descriptor; otherwise both destructors would close it.
    other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Connection::~Connection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Connection::sendAll(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL: a reader that closed its device is an error to report, not SIGPIPE.
        const ssize_t sent = ::send(fd_, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FeedError(systemError("sending to the virtual reader failed"));
        }
        // send() may accept only part of the data, so the loop goes on with the rest.
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

void Connection::sendHeader(std::int32_t first, std::int32_t second) {
    std::uint8_t header[8];
    putLittleEndian(header, first);
    putLittleEndian(header + 4, second);
    sendAll(header, sizeof header);
}

void Connection::sendImage(int width, int height, std::span<const std::uint8_t> pixels) {
    // The reader refuses images over 5000 pixels a side by dropping the connection.
    if (width <= 0 || height <= 0 || width > 5000 || height > 5000) {
        throw FeedError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                        " is outside 1..5000");
    }
    // Checked before the header goes out: the reader takes the byte count from the header, so a
    // mismatch would shift everything after it.
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw FeedError("pixel count does not match the image size");
    }
    sendHeader(width, height);
    sendAll(pixels.data(), pixels.size());
}

void Connection::sendRetry(int code) {
    // No image can be mistaken for this, as sendImage refuses widths below 1.
    sendHeader(-1, code);
}

void Connection::sendError(int code) {
    sendHeader(-2, code);
}

} // namespace fpfeed
