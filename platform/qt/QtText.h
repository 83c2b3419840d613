// The program's 8-bit texts are in the Windows-1252 code page's Latin-1 part.
#pragma once

#include <QString>
#include <string>

inline QString fromAnsi(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string toAnsi(const QString& s) {
    return s.toLatin1().toStdString();
}
