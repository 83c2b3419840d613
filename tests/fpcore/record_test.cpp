// ISO/IEC 19794-2 records: round trips and a table of malformed inputs.
#include <fpcore/fpcore.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace fpcore {
namespace {

// Checks the record writer and reader against each other and against literal byte offsets. Tests
// start from one valid sample, either changing the Record before writing or patching the written
// bytes before reading, so a rejection can be traced to a single fault. The offsets rest on a
// 24-byte header, then for each view 4 header bytes, 6 bytes per minutia and a 2-byte
// extended-data length. Patches that add or remove bytes must be followed by fixLength, or the
// stale length field could cause the rejection instead of the fault under test.
constexpr double kTurn = 2 * 3.14159265358979323846;

// The two views differ in minutia count (5 and 6), impression type and quality, so a reader that
// mixes up views is noticed. Values stay inside the 388 by 374 image: the last minutia of view 1
// has x = 195, y = 168 and quality 35. Changing the counts or the order moves the byte offsets
// hard-coded in the tests below.
Record sampleRecord() {
    Record r;
    r.width = 388;
    r.height = 374;
    r.ppi = 500;
    for (int v = 0; v < 2; ++v) {
        View view;
        view.fingerPosition = 7;
        view.viewNumber = v;
        view.impressionType = v == 0 ? 0 : 8;
        view.quality = 60 + v;
        for (int i = 0; i < 5 + v; ++i) {
            Minutia m;
            m.x = 10 + 37 * i;
            m.y = 373 - 41 * i;
            // Angles are whole steps of 1/256 turn, so the one-byte angle field holds them without
            // rounding loss.
            m.angle = (i * 37 % 256) * kTurn / 256;
            m.type = static_cast<MinutiaType>(i % 3);
            m.quality = 100 - 13 * i;
            view.minutiae.push_back(m);
        }
        r.views.push_back(view);
    }
    return r;
}

// Overwrites two bytes in place, high byte first. The buffer must already reach at + 1, since
// nothing here grows it.
void put16(std::vector<std::uint8_t>& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<int>(v >> 16));
    put16(b, at + 2, static_cast<int>(v & 0xffff));
}

// Bytes 8 to 11 hold the total record length, so the buffer needs at least 12 bytes.
void fixLength(std::vector<std::uint8_t>& b) {
    put32(b, 8, static_cast<std::uint32_t>(b.size()));
}

TEST(Record, RoundTripKeepsEveryField) {
    Record r = sampleRecord();
    auto bytes = writeRecord(r);
    // 24 for the header, 6 for each view's fixed parts and 6 for each of 11 minutiae: 24 + 12 + 66
    // = 102 bytes.
    ASSERT_EQ(bytes.size(), 24u + 2 * (4 + 2) + (5 + 6) * 6u);
    // The explicit length 8 is needed because the text contains NUL bytes, at which a plain
    // literal conversion would stop.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("FMR\0 20\0", 8));
    Record back = readRecord(bytes);
    EXPECT_EQ(back.width, r.width);
    EXPECT_EQ(back.height, r.height);
    EXPECT_EQ(back.ppi, r.ppi);
    ASSERT_EQ(back.views.size(), r.views.size());
    for (std::size_t v = 0; v < r.views.size(); ++v) {
        const View& a = r.views[v];
        const View& b = back.views[v];
        EXPECT_EQ(b.fingerPosition, a.fingerPosition);
        EXPECT_EQ(b.viewNumber, a.viewNumber);
        EXPECT_EQ(b.impressionType, a.impressionType);
        EXPECT_EQ(b.quality, a.quality);
        ASSERT_EQ(b.minutiae.size(), a.minutiae.size());
        for (std::size_t i = 0; i < a.minutiae.size(); ++i) {
            EXPECT_EQ(b.minutiae[i].x, a.minutiae[i].x);
            EXPECT_EQ(b.minutiae[i].y, a.minutiae[i].y);
            EXPECT_EQ(b.minutiae[i].type, a.minutiae[i].type);
            EXPECT_EQ(b.minutiae[i].quality, a.minutiae[i].quality);
            EXPECT_NEAR(b.minutiae[i].angle, a.minutiae[i].angle, 1e-9);
        }
    }
    // Writing the result again must give identical bytes, which also covers anything the field
    // comparisons leave out.
    EXPECT_EQ(writeRecord(back), bytes);
}

TEST(Record, FieldsAreBigEndianAtTheirPlaces) {
    auto b = writeRecord(sampleRecord());
    EXPECT_EQ((b[14] << 8) | b[15], 388); // width
    EXPECT_EQ((b[16] << 8) | b[17], 374); // height
    EXPECT_EQ((b[18] << 8) | b[19], 197); // 500 ppi in pixels per cm
    EXPECT_EQ(b[22], 2);                  // views
    EXPECT_EQ(b[24], 7);                  // finger position
    EXPECT_EQ(b[27], 5);                  // minutiae in view 0
    // Minutia 1 of view 0: type 1 (ending) over x = 47, y = 332, angle 37, quality 87.
    std::size_t m = 28 + 6;
    // The type sits in the top two bits and x in the low 14, giving 16384 + 47 = 16431.
    EXPECT_EQ((b[m] << 8) | b[m + 1], (1 << 14) | 47);
    EXPECT_EQ((b[m + 2] << 8) | b[m + 3], 332);
    EXPECT_EQ(b[m + 4], 37);
    EXPECT_EQ(b[m + 5], 87);
}

// One pixel per centimetre is 2.54 ppi, so rounding to the nearest whole value shifts the
// resolution by up to 1.27 ppi. For example, 250 ppi is stored as 98, which is 248.92 ppi and
// comes back as 249; hence the tolerance of 1.
TEST(Record, ResolutionsSurviveThePixelsPerCentimetreField) {
    for (int ppi : {250, 333, 500, 569, 700, 1000}) {
        Record r = sampleRecord();
        r.ppi = ppi;
        EXPECT_NEAR(readRecord(writeRecord(r)).ppi, ppi, 1) << ppi;
    }
}

TEST(Record, ReaderSkipsWellFormedExtendedData) {
    auto b = writeRecord(sampleRecord());
    // View 0's extended-data length sits after its 5 minutiae.
    std::size_t at = 24 + 4 + 5 * 6;
    // Type 0x0002, then length 7, which counts the block's own 4 header bytes as well as the 3
    // data bytes.
    std::vector<std::uint8_t> block = {0x00, 0x02, 0x00, 0x07, 0xaa, 0xbb, 0xcc};
    put16(b, at, static_cast<int>(block.size()));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + 2), block.begin(), block.end());
    fixLength(b);
    Record r = readRecord(b);
    EXPECT_EQ(r.views.size(), 2u);
    // View 1 now starts 7 bytes later, so its 6 minutiae are found only if the reader steps over
    // exactly the whole block.
    EXPECT_EQ(r.views[1].minutiae.size(), 6u);
}

TEST(Record, AConsolidatedViewIsMarkedByABlockOfItsOwn) {
    Record r = sampleRecord();
    r.views[1].consolidated = true;
    auto b = writeRecord(r);
    // View 1's extended data: one block of 4 bytes, type "TV", no data.
    const std::size_t at = 24 + (4 + 5 * 6 + 2) + 4 + 6 * 6;
    ASSERT_EQ(b.size(), at + 2 + 4);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at), b.end()),
              (std::vector<std::uint8_t>{0x00, 0x04, 0x54, 0x56, 0x00, 0x04}));
    Record back = readRecord(b);
    EXPECT_FALSE(back.views[0].consolidated);
    EXPECT_TRUE(back.views[1].consolidated);
    EXPECT_EQ(writeRecord(back), b);
    // Another vendor's block of the same type carries data: skipped, the view a touch.
    std::vector<std::uint8_t> other = {0x00, 0x05, 0x54, 0x56, 0x00, 0x05, 0x01};
    // Cuts from view 1's extended-data length onwards, so the replacement brings its own length,
    // 5, as well as the block.
    b.resize(at);
    b.insert(b.end(), other.begin(), other.end());
    fixLength(b);
    EXPECT_FALSE(readRecord(b).views[1].consolidated);
}

// Each case breaks one limit of a fresh sample. Several are field widths: x has 14 bits, the view
// number 4, the minutia count 8 and the width 16, so 16384, 16, 256 and 70000 are too large.
TEST(Record, WriterRefusesWhatTheFormatCannotHold) {
    const std::function<void(Record&)> cases[] = {
        [](Record& r) { r.views.clear(); },
        [](Record& r) { r.views[0].minutiae[0].x = 1 << 14; },
        [](Record& r) { r.views[0].minutiae[0].y = -1; },
        [](Record& r) { r.views[0].minutiae[0].quality = 101; },
        [](Record& r) { r.views[0].fingerPosition = 11; },
        [](Record& r) { r.views[0].viewNumber = 16; },
        [](Record& r) { r.views[0].impressionType = 5; },
        [](Record& r) { r.views[0].minutiae.resize(256); },
        [](Record& r) { r.width = 70000; },
    };
    for (const auto& spoil : cases) {
        Record r = sampleRecord();
        spoil(r);
        EXPECT_THROW(writeRecord(r), std::invalid_argument);
    }
}

TEST(Record, EveryTruncationIsRejected) {
    auto b = writeRecord(sampleRecord());
    for (std::size_t n = 0; n < b.size(); ++n) {
        std::vector<std::uint8_t> cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(readRecord(cut), RecordError) << "prefix of " << n << " bytes";
        // Below 12 bytes the length field itself is incomplete, and fixLength would write past the
        // end.
        if (n >= 12) {
            fixLength(cut); // a length that agrees does not make it whole
            EXPECT_THROW(readRecord(cut), RecordError)
                << "prefix of " << n << " bytes, length fixed";
        }
    }
}

// One table row: the name becomes part of the test name, and spoil damages a valid record's bytes
// in place.
struct Malformed {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
};

class MalformedRecord : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecord, IsRejected) {
    auto b = writeRecord(sampleRecord());
    GetParam().spoil(b);
    EXPECT_THROW(readRecord(b), RecordError);
}

// Rows that patch bytes without resizing leave the length field correct unless it is the target.
// With minutia_count_short, the fifth minutia's first two bytes, 0x409e, are taken as an
// extended-data length of 16542, which overruns the record. GoogleTest needs the row names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Reader, MalformedRecord,
    ::testing::Values(
        Malformed{"empty", [](auto& b) { b.clear(); }},
        Malformed{"wrong_magic", [](auto& b) { b[0] = 'X'; }},
        Malformed{"wrong_version", [](auto& b) { b[5] = '3'; }},
        Malformed{"length_too_long", [](auto& b) { put32(b, 8, static_cast<std::uint32_t>(b.size() + 6)); }},
        Malformed{"length_too_short", [](auto& b) { put32(b, 8, static_cast<std::uint32_t>(b.size() - 6)); }},
        Malformed{"length_huge", [](auto& b) { put32(b, 8, 0xffffffffu); }},
        Malformed{"zero_resolution", [](auto& b) { put16(b, 18, 0); put16(b, 20, 0); }},
        Malformed{"non_square_pixels", [](auto& b) { put16(b, 20, 150); }},
        Malformed{"no_views", [](auto& b) { b[22] = 0; }},
        Malformed{"view_count_overruns", [](auto& b) { b[22] = 255; }},
        Malformed{"one_view_missing", [](auto& b) { b[22] = 3; }},
        Malformed{"minutia_count_overruns", [](auto& b) { b[27] = 200; }},
        Malformed{"minutia_count_short", [](auto& b) { b[27] = 4; }},
        Malformed{"finger_position_out_of_range", [](auto& b) { b[24] = 11; }},
        Malformed{"impression_type_out_of_range", [](auto& b) { b[25] = 0x05; }},
        Malformed{"finger_quality_out_of_range", [](auto& b) { b[26] = 101; }},
        Malformed{"reserved_minutia_type", [](auto& b) { b[28] |= 0xc0; }},
        Malformed{"reserved_y_bits", [](auto& b) { b[30] |= 0x40; }},
        Malformed{"minutia_outside_image", [](auto& b) { put16(b, 28, (1 << 14) | 400); }},
        Malformed{"minutia_quality_out_of_range", [](auto& b) { b[33] = 200; }},
        Malformed{"extended_length_overruns", [](auto& b) { put16(b, 24 + 4 + 30, 0xffff); }},
        Malformed{"extended_block_too_short",
                  [](auto& b) {
                      std::size_t at = 24 + 4 + 30;
                      // The block claims length 2, less than the 4 bytes its own type and length
                      // occupy.
                      std::vector<std::uint8_t> block = {0, 1, 0, 2, 0, 0};
                      put16(b, at, 6);
                      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + 2), block.begin(), block.end());
                      fixLength(b);
                  }},
        Malformed{"extended_block_length_lies",
                  [](auto& b) {
                      std::size_t at = 24 + 4 + 30;
                      // The block claims 0x1000 = 4096 bytes inside a 6-byte extended area.
                      std::vector<std::uint8_t> block = {0, 1, 0x10, 0, 0, 0};
                      put16(b, at, 6);
                      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + 2), block.begin(), block.end());
                      fixLength(b);
                  }},
        Malformed{"extended_block_header_cut",
                  [](auto& b) {
                      std::size_t at = 24 + 4 + 30;
                      // Three bytes end in the middle of the block's length field, although the
                      // area length of 3 is itself correct.
                      std::vector<std::uint8_t> block = {0, 1, 0};
                      put16(b, at, 3);
                      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at + 2), block.begin(), block.end());
                      fixLength(b);
                  }},
        Malformed{"trailing_bytes",
                  [](auto& b) {
                      // With the length corrected to 103, the extra byte shows only because the
                      // views end at 102.
                      b.push_back(0);
                      fixLength(b);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fpcore
