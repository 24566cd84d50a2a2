#pragma once
// GoogleTest prints Qt strings as text instead of as raw bytes (lists of them follow).

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
