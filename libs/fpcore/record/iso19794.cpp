// ISO/IEC 19794-2:2005 finger minutiae records: writer and strict reader.
//
// Layout (big-endian):
//   header, 24 bytes: "FMR\0", " 20\0", record length (4), capture equipment (2),
//     width (2), height (2), x and y resolution in pixels per cm (2 + 2),
//     number of finger views (1), reserved (1)
//   per view: finger position (1), view number << 4 | impression type (1),
//     finger quality (1), number of minutiae (1), minutiae of 6 bytes each
//     (type << 14 | x, reserved << 14 | y, angle in 256ths of a turn, quality),
//     extended-data length (2) followed by that many bytes of
//     (type (2), length including these 4 bytes (2), data) blocks.
// A consolidated view carries one block of its own, without data, of a type in the
// range the standard leaves to vendors; other readers skip it.
#include "fpcore/fpcore.h"

#include "common/grid.h"

#include <cmath>
#include <string>

namespace fpcore {

namespace {

// Turns a Record into the bytes of a finger minutiae record and parses such bytes back. Writing
// checks the fields while Writer appends them to one growing buffer, and the total length goes in
// last because only then is it known. Reading walks a Reader cursor once through the input, in the
// same field order, and compares sizes and counts with the bytes left before using them. Both
// directions share the constants and the impression type test, so a change of layout must be made
// in writeRecord and readRecord together. Resolution and angles are rounded on writing and come
// back only approximately.
constexpr std::size_t kViewHeaderBytes = 4;
constexpr std::size_t kMinutiaBytes = 6;
constexpr int kMaxCoordinate = (1 << 14) - 1;
constexpr int kConsolidatedBlock = 0x5456; // "TV"
constexpr int kBlockHeaderBytes = 4;

// Rounding to whole pixels per cm loses a little: 500 ppi gives 196.85, stored as 197, and
// ppcmToPpi turns 197 into 500.38, so 500 comes back.
int ppiToPpcm(int ppi) {
    return static_cast<int>(std::lround(ppi / 2.54));
}
int ppcmToPpi(int ppcm) {
    return static_cast<int>(std::lround(ppcm * 2.54));
}

class Writer {
public:
    // Keeps only the low eight bits of v, so callers must have checked the range beforehand.
    void u8(int v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
    void u16(int v) {
        u8((v >> 8) & 0xff);
        u8(v & 0xff);
    }
    void u32(std::uint32_t v) {
        u16(static_cast<int>(v >> 16));
        u16(static_cast<int>(v & 0xffff));
    }
    void bytes(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            u8(static_cast<unsigned char>(s[i]));
    }
    // Handed out as a mutable reference so that writeRecord can patch the length into bytes
    // already written.
    std::vector<std::uint8_t>& result() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads big-endian fields and refuses to step past the end of its input.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
    std::size_t remaining() const { return b_.size() - pos_; }
    std::size_t position() const { return pos_; }
    // Compares n with what is left instead of adding it to pos_, so a huge n cannot overflow. pos_
    // moves only after this check has passed and so stays within the input, which keeps the
    // subtraction in remaining() from wrapping.
    void need(std::size_t n, const char* what) const {
        if (n > remaining())
            throw RecordError(std::string("record truncated in ") + what);
    }
    int u8(const char* what) {
        need(1, what);
        return b_[pos_++];
    }
    int u16(const char* what) {
        need(2, what);
        int v = (b_[pos_] << 8) | b_[pos_ + 1];
        pos_ += 2;
        return v;
    }
    std::uint32_t u32(const char* what) {
        need(4, what);
        // The bytes are widened to 32 unsigned bits before shifting; as plain int, a first byte of
        // 0x80 or more would be shifted into the sign bit.
        std::uint32_t v = (std::uint32_t{b_[pos_]} << 24) | (std::uint32_t{b_[pos_ + 1]} << 16) |
                          (std::uint32_t{b_[pos_ + 2]} << 8) | std::uint32_t{b_[pos_ + 3]};
        pos_ += 4;
        return v;
    }
    void skip(std::size_t n, const char* what) {
        need(n, what);
        pos_ += n;
    }
    // The length is passed explicitly because the identifiers contain a NUL byte. On a mismatch
    // the cursor stays where it was; input that is too short throws instead of returning false.
    bool match(const char* s, std::size_t n) {
        need(n, "format identifier");
        for (std::size_t i = 0; i < n; ++i)
            if (b_[pos_ + i] != static_cast<unsigned char>(s[i]))
                return false;
        pos_ += n;
        return true;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

// Reports a Record the caller filled in wrongly as std::invalid_argument, whereas bad input bytes
// raise RecordError.
void check(bool ok, const char* message) {
    if (!ok)
        throw std::invalid_argument(message);
}

// The accepted codes have a gap from 4 to 7. All of them fit the four bits they share a byte with.
bool validImpressionType(int t) {
    return t == 0 || t == 1 || t == 2 || t == 3 || t == 8;
}

} // namespace

// A failed check throws in the middle of writing, but the buffer is local, so the caller gets
// either a complete record or none.
std::vector<std::uint8_t> writeRecord(const Record& r) {
    check(r.width >= 0 && r.width <= 0xffff && r.height >= 0 && r.height <= 0xffff,
          "image size out of range");
    // The lower bound keeps the stored resolution above zero, which readRecord refuses: 50 ppi
    // becomes 20 pixels per cm. The upper bound of 131070 ppi becomes 51602, which still fits the
    // 16-bit field.
    check(r.ppi >= 50 && r.ppi <= 0xffff * 2, "resolution out of range");
    check(!r.views.empty() && r.views.size() <= 255, "a record holds 1..255 finger views");

    Writer w;
    w.bytes("FMR\0", 4);
    w.bytes(" 20\0", 4);
    w.u32(0); // record length, patched below
    w.u16(0); // no capture equipment certification, unknown device
    w.u16(r.width);
    w.u16(r.height);
    w.u16(ppiToPpcm(r.ppi));
    w.u16(ppiToPpcm(r.ppi));
    w.u8(static_cast<int>(r.views.size()));
    w.u8(0);
    for (const View& v : r.views) {
        check(v.fingerPosition >= 0 && v.fingerPosition <= 10, "finger position out of range");
        check(v.viewNumber >= 0 && v.viewNumber <= 15, "view number out of range");
        check(validImpressionType(v.impressionType), "impression type out of range");
        check(v.quality >= 0 && v.quality <= 100, "finger quality out of range");
        check(v.minutiae.size() <= 255, "at most 255 minutiae per view");
        w.u8(v.fingerPosition);
        w.u8((v.viewNumber << 4) | v.impressionType);
        w.u8(v.quality);
        w.u8(static_cast<int>(v.minutiae.size()));
        for (const Minutia& m : v.minutiae) {
            check(m.x >= 0 && m.x <= kMaxCoordinate && m.y >= 0 && m.y <= kMaxCoordinate,
                  "minutia position out of range");
            check(m.quality >= 0 && m.quality <= 100, "minutia quality out of range");
            int type = static_cast<int>(m.type);
            check(type >= 0 && type <= 2, "minutia type out of range");
            // The mask handles rounding up to a full turn: 359.5 degrees is 255.64 steps, rounds
            // to 256 and becomes 0, the neighbouring direction.
            int angle =
                static_cast<int>(std::lround(detail::wrapAngle(m.angle) / detail::kTwoPi * 256.0)) &
                0xff;
            // The position check above keeps x out of the two type bits: type 1 at x 300 gives
            // 16384 + 300 = 16684. For y the same check leaves the reserved bits zero.
            w.u16((type << 14) | m.x);
            w.u16(m.y);
            w.u8(angle);
            w.u8(m.quality);
        }
        // The first 4 is the size of all extended data, the last 4 the block's own length, which
        // counts its header. A consolidated view thus takes six bytes here, others two.
        if (v.consolidated) {
            w.u16(kBlockHeaderBytes);
            w.u16(kConsolidatedBlock);
            w.u16(kBlockHeaderBytes);
        } else {
            w.u16(0); // no extended data
        }
    }
    auto& out = w.result();
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    // Offset 8 follows the two four-byte identifiers. The count includes the header, as readRecord
    // compares it with the whole input.
    out[8] = static_cast<std::uint8_t>(length >> 24);
    out[9] = static_cast<std::uint8_t>(length >> 16);
    out[10] = static_cast<std::uint8_t>(length >> 8);
    out[11] = static_cast<std::uint8_t>(length);
    return out;
}

// Anything unexpected throws RecordError, so a partly read Record is not returned.
Record readRecord(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    if (!in.match("FMR\0", 4))
        throw RecordError("not a finger minutiae record (bad format identifier)");
    if (!in.match(" 20\0", 4))
        throw RecordError("unsupported record version");
    std::uint32_t length = in.u32("record length");
    // The input must be exactly one record, so from here the bytes remaining in the input are also
    // those remaining in the record.
    if (length != bytes.size())
        throw RecordError("record length " + std::to_string(length) + " does not match the " +
                          std::to_string(bytes.size()) + " bytes given");
    in.u16("capture equipment");
    Record r;
    r.width = in.u16("image width");
    r.height = in.u16("image height");
    int xres = in.u16("x resolution");
    int yres = in.u16("y resolution");
    if (xres == 0 || yres == 0)
        throw RecordError("resolution is zero");
    // Record has a single ppi for both axes, so differing resolutions could not be represented.
    if (xres != yres)
        throw RecordError("non-square pixels are not supported");
    r.ppi = ppcmToPpi(xres);
    int views = in.u8("number of views");
    in.u8("reserved byte");
    if (views == 0)
        throw RecordError("record holds no finger view");
    // Each view needs at least its header and extended-data length: refuse counts the input
    // cannot hold before reserving anything.
    if (static_cast<std::size_t>(views) * (kViewHeaderBytes + 2) > in.remaining())
        throw RecordError("view count overruns the record");
    r.views.reserve(static_cast<std::size_t>(views));
    for (int vi = 0; vi < views; ++vi) {
        View v;
        v.fingerPosition = in.u8("finger position");
        if (v.fingerPosition > 10)
            throw RecordError("finger position out of range");
        int vt = in.u8("view number");
        v.viewNumber = vt >> 4;
        v.impressionType = vt & 0x0f;
        if (!validImpressionType(v.impressionType))
            throw RecordError("impression type out of range");
        v.quality = in.u8("finger quality");
        if (v.quality > 100)
            throw RecordError("finger quality out of range");
        int count = in.u8("number of minutiae");
        // Covers the minutiae and the extended-data length after them in one test, before memory
        // is reserved: 40 minutiae need 242 bytes.
        in.need(static_cast<std::size_t>(count) * kMinutiaBytes + 2, "minutiae");
        v.minutiae.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            int tx = in.u16("minutia x");
            int ry = in.u16("minutia y");
            Minutia m;
            int type = tx >> 14;
            // Two bits can hold 3, which has no place in the 0 to 2 range that writeRecord
            // accepts, so it is refused before the cast.
            if (type == 3)
                throw RecordError("minutia type is reserved");
            if ((ry >> 14) != 0)
                throw RecordError("reserved minutia bits are set");
            m.type = static_cast<MinutiaType>(type);
            m.x = tx & kMaxCoordinate;
            m.y = ry & kMaxCoordinate;
            // A width or height of zero switches off the test for that axis. Otherwise the bound
            // is exclusive: a width of 300 admits x from 0 to 299.
            if ((r.width > 0 && m.x >= r.width) || (r.height > 0 && m.y >= r.height))
                throw RecordError("minutia lies outside the image");
            // The byte runs from 0 to 255, so the angle stays below a full turn; 64 gives a
            // quarter turn.
            m.angle = in.u8("minutia angle") * detail::kTwoPi / 256.0;
            m.quality = in.u8("minutia quality");
            if (m.quality > 100)
                throw RecordError("minutia quality out of range");
            v.minutiae.push_back(m);
        }
        std::size_t ext = static_cast<std::size_t>(in.u16("extended data length"));
        in.need(ext, "extended data");
        // The need() above guarantees that this end lies inside the input. The blocks must fill
        // the span up to it exactly.
        std::size_t end = in.position() + ext;
        while (in.position() < end) {
            if (end - in.position() < 4)
                throw RecordError("extended data block header truncated");
            const int type = in.u16("extended data type");
            std::size_t blockLength = static_cast<std::size_t>(in.u16("extended data block"));
            // The position is already past the block header, so only the data part is compared
            // with what is left. Testing for less than 4 first keeps the unsigned subtraction from
            // wrapping. With 10 bytes of extended data, a first block of length 6 leaves 4, just
            // enough for one more header.
            if (blockLength < kBlockHeaderBytes ||
                blockLength - kBlockHeaderBytes > end - in.position())
                throw RecordError("extended data block length is inconsistent");
            // Only a block without data is ours; another vendor's of the same type is skipped.
            if (type == kConsolidatedBlock && blockLength == kBlockHeaderBytes)
                v.consolidated = true;
            // Skips data of foreign blocks and moves by zero for a block without data. The loop
            // still ends, since the header reads advance at least four bytes per pass.
            in.skip(blockLength - kBlockHeaderBytes, "extended data block");
        }
        r.views.push_back(std::move(v));
    }
    if (in.remaining() != 0)
        throw RecordError("trailing bytes after the last finger view");
    return r;
}

} // namespace fpcore
