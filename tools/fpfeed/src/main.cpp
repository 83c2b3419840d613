// fpfeed [--socket PATH] [--delay MS] [--timeout S] IMAGE...
// Puts image files on libfprint's virtual image reader, one after another, the way a
// finger is put on a real reader. The reader takes an image only while a capture is
// waiting, so --delay leaves the dialog time to handle one image before the next.
#include "fpfeed/FeedClient.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: fpfeed [--socket PATH] [--delay MS] [--timeout S] IMAGE...\n"
                 "  Sends each image (png, bmp, pgm, tif) as 8-bit grayscale to the virtual\n"
                 "  fingerprint reader listening on PATH (default: $FP_VIRTUAL_IMAGE).\n"
                 "  --delay MS    pause between images (default 1000)\n"
                 "  --timeout S   how long to wait for the reader to listen (default 30)\n");
}

// Accepts a whole decimal number within the inclusive range. Note that `value` is overwritten even
// when the result is false, so a caller must not go on with it after a failure.
bool parseInt(const char* text, long minimum, long maximum, long& value) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an older error
    // would otherwise look like a bad number.
    errno = 0;
    value = std::strtol(text, &end, 10);
    // `end != text` turns away text without digits, and the check for the terminating zero turns
    // away trailing characters, as in "10ms".
    return errno == 0 && end != text && *end == '\0' && value >= minimum && value <= maximum;
}

// Rows are packed without padding, so `pixels` holds exactly width * height bytes, the count
// sendImage insists on.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Returns false with the reader's message in `error` and leaves `out` untouched when the file
// cannot be decoded.
bool loadGray(const QString& path, Gray& out, QString& error) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) {
        error = reader.errorString();
        return false;
    }
    // Whatever the file's depth or colours, one byte per pixel remains after this, which the row
    // copy below relies on.
    image = image.convertToFormat(QImage::Format_Grayscale8);
    out.width = image.width();
    out.height = image.height();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        // QImage pads its rows to multiples of four bytes, so a 301 pixel row takes 304; copying
        // row by row drops the padding.
        const uchar* row = image.constScanLine(y);
        std::copy(row, row + out.width,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // image format plugins (tif) are found through it

    std::string socketPath;
    // Only the default: a --socket option parsed later replaces it.
    if (const char* env = std::getenv("FP_VIRTUAL_IMAGE")) {
        socketPath = env;
    }
    long delayMs = 1000;
    long timeoutS = 30;
    std::vector<QString> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested once for all three options, so the branches below can step to the next argument
        // without running past the end.
        if ((arg == "--socket" || arg == "--delay" || arg == "--timeout") && i + 1 >= argc) {
            std::fprintf(stderr, "fpfeed: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--socket") {
            socketPath = argv[++i];
        } else if (arg == "--delay") {
            // The increment has already happened when the message is printed, so argv[i] there is
            // the rejected value. The upper limit is one hour.
            if (!parseInt(argv[++i], 0, 3600000, delayMs)) {
                std::fprintf(stderr, "fpfeed: --delay wants milliseconds, got '%s'\n", argv[i]);
                return 2;
            }
        } else if (arg == "--timeout") {
            if (!parseInt(argv[++i], 0, 86400, timeoutS)) {
                std::fprintf(stderr, "fpfeed: --timeout wants seconds, got '%s'\n", argv[i]);
                return 2;
            }
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (arg.starts_with("--")) {
            // Only a double dash marks an unknown option; other arguments, apart from -h, are
            // taken as image files.
            std::fprintf(stderr, "fpfeed: unknown option %s\n", arg.c_str());
            usage();
            return 2;
        } else {
            files.push_back(QString::fromLocal8Bit(argv[i]));
        }
    }
    if (files.empty()) {
        usage();
        return 2;
    }
    // Also catches a variable or option that is set but empty. Usage errors exit with 2, failures
    // with files or the reader with 1.
    if (socketPath.empty()) {
        std::fprintf(stderr, "fpfeed: no socket: pass --socket PATH or set FP_VIRTUAL_IMAGE\n");
        return 2;
    }

    // Read every file first: a bad file is reported before anything reaches the reader.
    std::vector<Gray> images(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        QString error;
        if (!loadGray(files[i], images[i], error)) {
            std::fprintf(stderr, "fpfeed: cannot read %s: %s\n", qPrintable(files[i]),
                         qPrintable(error));
            return 1;
        }
    }

    try {
        // Opened once and kept for all images. The connection closes when the try block is left,
        // whether normally or by an exception.
        auto connection = fpfeed::Connection::open(socketPath, std::chrono::seconds(timeoutS));
        for (std::size_t i = 0; i < images.size(); ++i) {
            // The pause falls between images only: three images at the default delay wait twice, 2
            // seconds in all.
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            }
            connection.sendImage(images[i].width, images[i].height, images[i].pixels);
            // "Sent" means the bytes were handed to the socket; the reader may still drop the
            // image.
            std::printf("sent %s (%dx%d)\n", qPrintable(files[i]), images[i].width,
                        images[i].height);
            // Output to a pipe or file is buffered in full, so without the flush a script would
            // see the progress only at the end.
            std::fflush(stdout);
        }
    } catch (const fpfeed::FeedError& error) {
        std::fprintf(stderr, "fpfeed: %s\n", error.what());
        return 1;
    }
    return 0;
}
