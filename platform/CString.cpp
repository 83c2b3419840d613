/*
 * Slices, searches and trims the string in m_s. Slice positions are clamped to 0 through the
 * length, so a bad one shortens the result instead of throwing. Mid, Left and Right build new
 * strings, while Delete and the trims change this one and return it for chaining.
 */
#include "CString.h"

#include <algorithm>

namespace {
std::size_t clampIndex(int i, std::size_t size) {
    if (i < 0)
        return 0;
    return std::min(static_cast<std::size_t>(i), size);
}
} // namespace

int CString::Find(const char* sub, int start) const {
    if (!sub || start < 0 || static_cast<std::size_t>(start) > m_s.size())
        return -1;
    // A start equal to the length gets this far, so an empty sub is found there.
    auto pos = m_s.find(sub, static_cast<std::size_t>(start));
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString CString::Mid(int first) const {
    return CString(m_s.substr(clampIndex(first, m_s.size())));
}

CString CString::Mid(int first, int count) const {
    std::size_t f = clampIndex(first, m_s.size());
    // substr cuts a count that runs past the end: Mid(3, 10) of "abcde" gives "de".
    return CString(m_s.substr(f, count < 0 ? 0 : static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const {
    return CString(m_s.substr(0, clampIndex(count, m_s.size())));
}

CString CString::Right(int count) const {
    std::size_t n = clampIndex(count, m_s.size());
    return CString(m_s.substr(m_s.size() - n));
}

CString& CString::Delete(int index, int count) {
    std::size_t i = clampIndex(index, m_s.size());
    if (count > 0)
        m_s.erase(i, static_cast<std::size_t>(count));
    return *this;
}

CString& CString::TrimLeft() {
    std::size_t i = 0;
    while (i < m_s.size() && IsWhiteSpace(m_s[i]))
        ++i;
    m_s.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    std::size_t n = m_s.size();
    while (n > 0 && IsWhiteSpace(m_s[n - 1]))
        --n;
    m_s.resize(n);
    return *this;
}

CString& CString::Trim() {
    return TrimRight().TrimLeft();
}
