#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The about window's texts: credits and acknowledgements shipped as resources, each a Markdown
// file or, failing that, an RTF file of the same name. A text is HTML made from inline Markdown
// only (emphasis, strong, code, links), its lines joined by <br/>; documentHtml() keeps every
// space of it as written.
namespace AboutTexts {

// Where the shipped texts are.
inline constexpr const char* resourceFolder = ":/about";

// Inline Markdown as HTML; none when the bytes are not valid UTF-8.
std::optional<QString> markdownHtml(const QByteArray& utf8);
// The same for text already decoded.
QString markdownHtml(const QString& text);
// A text as a document that keeps its white space.
QString documentHtml(const QString& text);

// "<folder>/<name>.md", else "<folder>/<name>.rtf" converted to plain text, trimmed and read as
// Markdown; none when neither gives a text. No error is reported.
std::optional<QString> load(const QString& name, const QString& folder = QString::fromLatin1(resourceFolder));

// The credits area's document: acknowledgements, an empty line, credits; or the one present; or none.
std::optional<QString> creditsHtml(const std::optional<QString>& acknowledgments,
                                   const std::optional<QString>& credits);

}  // namespace AboutTexts
