// Counted strings as the program uses them: positions out of range are clamped, never
// undefined, and white space is exactly the six C locale characters.
#include <gtest/gtest.h>

#include <stdexcept>

#include "CString.h"

namespace {

// The text has 13 characters, at positions 0 to 12. Mid(10, 99) therefore has three left to give,
// and a negative count counts as 0.
TEST(CString, FindAndPiecesClampTheirPositions) {
    const CString s("KT1234-01.fpt");
    struct {
        const char* what;
        CString got;
        const char* expected;
    } pieces[] = {
        {"Mid(2)", s.Mid(2), "1234-01.fpt"},
        {"Mid(-3)", s.Mid(-3), "KT1234-01.fpt"},
        {"Mid(99)", s.Mid(99), ""},
        {"Mid(2, 4)", s.Mid(2, 4), "1234"},
        {"Mid(10, 99)", s.Mid(10, 99), "fpt"},
        {"Mid(2, -1)", s.Mid(2, -1), ""},
        {"Left(2)", s.Left(2), "KT"},
        {"Left(-1)", s.Left(-1), ""},
        {"Left(99)", s.Left(99), "KT1234-01.fpt"},
        {"Right(3)", s.Right(3), "fpt"},
        {"Right(-1)", s.Right(-1), ""},
        {"Right(99)", s.Right(99), "KT1234-01.fpt"},
    };
    for (const auto& p : pieces)
        EXPECT_EQ(p.got, p.expected) << p.what;

    // Find does not clamp as Mid does: a start of -1 finds nothing. An empty string is found at
    // 13, the end of the text, but not at 14, beyond it.
    struct {
        const char* sub;
        int start;
        int position;
    } finds[] = {
        {"-", 0, 6},   {"KT", 0, 0},     {"KT", 1, -1},   {"", 13, 13},   {"", 14, -1},
        {"t", -1, -1}, {nullptr, 0, -1}, {"fpt", 10, 10}, {"FPT", 0, -1}, // case matters
    };
    for (const auto& f : finds)
        EXPECT_EQ(s.Find(f.sub, f.start), f.position)
            << (f.sub ? f.sub : "(null)") << " from " << f.start;
}

// A negative index becomes 0 without shortening the count: index -5 with count 1 still removes the
// "a". A count of 0 or less, or an index past the end, removes nothing.
TEST(CString, DeleteAndTrim) {
    struct {
        const char* text;
        int index, count;
        const char* expected;
    } deletes[] = {
        {"abcdef", 1, 2, "adef"},   {"abcdef", -5, 1, "bcdef"}, {"abcdef", 4, 99, "abcd"},
        {"abcdef", 9, 1, "abcdef"}, {"abcdef", 2, 0, "abcdef"}, {"abcdef", 2, -3, "abcdef"},
    };
    for (const auto& d : deletes) {
        CString s(d.text);
        EXPECT_EQ(s.Delete(d.index, d.count), d.expected) << d.text << " " << d.index;
    }

    // The six white-space characters go; a no-break space (0xA0) and NUL inside stay.
    CString s(" \t\n\v\f\rKT 12\xa0\r\n");
    // Each case trims its own copy, so s keeps its white space for the next one.
    EXPECT_EQ(CString(s).TrimLeft(), "KT 12\xa0\r\n");
    EXPECT_EQ(CString(s).TrimRight(), " \t\n\v\f\rKT 12\xa0");
    EXPECT_EQ(CString(s).Trim(), "KT 12\xa0");
    EXPECT_EQ(CString("   ").Trim(), "");
    // The length is given because a plain C string would end at the NUL. Trimming drops only the
    // last space, which leaves 3 of the 4 characters.
    CString withNul("a\0b ", 4);
    EXPECT_EQ(withNul.Trim().GetLength(), 3);
}

TEST(CString, NullTextIsEmptyAndIndexingIsChecked) {
    CString s(static_cast<const char*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    s = "12";
    EXPECT_EQ(s + CString("34"), "1234");
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s, "");
    // A null pointer compares equal to an empty string.
    EXPECT_EQ(s, static_cast<const char*>(nullptr));
    EXPECT_THROW(s.GetAt(0), std::out_of_range);

    CStringArray a;
    EXPECT_EQ(a.Add("x"), 0);
    EXPECT_EQ(a.Add("y"), 1);
    EXPECT_EQ(a[1], "y");
    // Indexes 0 and 1 are filled, so 2 is the first one out of range.
    EXPECT_THROW(a.GetAt(2), std::out_of_range);
    a.RemoveAll();
    EXPECT_EQ(a.GetCount(), 0);
}

} // namespace
