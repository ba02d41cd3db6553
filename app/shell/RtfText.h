#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The plain characters of an RTF document: text runs, \par and \line as line breaks, \tab,
// \'hh in Windows-1252 and \uN with its fallback count. Tables, pictures, the info group and
// every \* destination are skipped. None when the bytes are not an RTF document, the groups do
// not balance, or they nest deeper than maxDepth.
namespace RtfText {

inline constexpr int maxDepth = 256;

std::optional<QString> plainText(const QByteArray& rtf);

}  // namespace RtfText
