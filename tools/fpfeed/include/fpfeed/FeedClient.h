// A client of libfprint's virtual image reader (FP_VIRTUAL_IMAGE=/path/to/socket).
// The reader reads its socket from the thread that runs its GLib main context, so a
// client must not run in that thread: large images would fill the socket buffer and
// block both sides.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace fpfeed {

struct FeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    // Connects to the reader's socket, retrying until the reader listens (it does only
    // while a program has the device open) or `timeout` has passed.
    static Connection open(const std::string& path, std::chrono::milliseconds timeout);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // One finger put on the reader: width and height as 32-bit little-endian integers,
    // then width * height bytes of 8-bit grayscale. The reader takes an image only while
    // a capture waits for a finger; one arriving at another time is dropped.
    void sendImage(int width, int height, std::span<const std::uint8_t> pixels);

    // The reader's control messages: a retry report (a libfprint FpDeviceRetry code)
    // and a device error (a libfprint FpDeviceError code, e.g. 0x101 too hot).
    void sendRetry(int code);
    void sendError(int code);

private:
    explicit Connection(int fd) : fd_(fd) {}
    void sendAll(const void* data, std::size_t size);
    void sendHeader(std::int32_t first, std::int32_t second);

    int fd_ = -1;
};

} // namespace fpfeed
