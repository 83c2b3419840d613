// Counted 8-bit string, the class library's CString as the program uses it.
#pragma once

#include <cstddef>
#include <string>

#include "Types.h"

class CString {
public:
    CString() = default;
    // Null becomes the empty string. The constructor is not explicit, so a literal can be passed
    // where a CString is expected.
    CString(const char* s) : m_s(s ? s : "") {}
    // Copies exactly n bytes, zero bytes included, so s must have that many to read. A negative n
    // turns into a huge size and std::string throws.
    CString(const char* s, int n) : m_s(s, static_cast<std::size_t>(n)) {}
    CString(std::string s) : m_s(std::move(s)) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    // at() throws std::out_of_range for an index equal to the length or beyond, and for a negative
    // one, which wraps to a huge value.
    char GetAt(int i) const { return m_s.at(static_cast<std::size_t>(i)); }
    // The pointer is good only until the string is changed or destroyed; a reader that stops at a
    // zero byte sees only the part before it.
    operator LPCSTR() const { return m_s.c_str(); }
    LPCSTR GetString() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }

    // Position of `sub` at or after `start`, or -1.
    int Find(const char* sub, int start = 0) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString& Delete(int index, int count = 1);

    // White space is the six characters blank, \t, \n, \v, \f and \r, and nothing else.
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim();

    CString& operator=(const char* s) {
        m_s = s ? s : "";
        return *this;
    }
    CString& operator+=(const CString& o) {
        m_s += o.m_s;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    // Null equals the empty string, as in the constructor and the assignment.
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }

    static bool IsWhiteSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

private:
    std::string m_s;
};

// Growable array of strings (CStringArray).
#include <vector>
class CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_a.size()); }
    int GetCount() const { return GetSize(); }
    const CString& GetAt(int i) const { return m_a.at(static_cast<std::size_t>(i)); }
    const CString& operator[](int i) const { return GetAt(i); }
    // Returns the new element's index: 0 for the first one added.
    int Add(const CString& s) {
        m_a.push_back(s);
        return GetSize() - 1;
    }
    void RemoveAll() { m_a.clear(); }

private:
    std::vector<CString> m_a;
};
