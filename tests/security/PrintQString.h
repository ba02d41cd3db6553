#pragma once

#include <QString>

#include <ostream>

// GoogleTest prints a QString as its text rather than as UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
