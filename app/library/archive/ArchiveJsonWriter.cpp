/*
 * Lays a JSON value out as export bytes by walking it recursively and appending each piece to one
 * output string that the helpers share. write() starts the walk at level 0, and each nested object
 * or array goes one level deeper, which sets its indent. Keys and string values pass through
 * utf8() before they are escaped, the same function callers can use to prepare text. Nothing is
 * kept between calls.
 */
#include "library/archive/ArchiveJsonWriter.h"

#include <algorithm>
#include <vector>

namespace ArchiveJsonWriter {
namespace {

using Json = nlohmann::ordered_json;

void appendArchiveString(std::string& out, const std::string& raw) {
    // Our own texts are valid UTF-8 already; anything else is mended the same way.
    const std::string text = utf8(QString::fromUtf8(raw.data(), qsizetype(raw.size())));
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
        // would fall into the c < 0x20 branch, breaking UTF-8 sequences.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void archiveIndent(std::string& out, int level) { out.append(std::size_t(level) * 2, ' '); }

// Objects and arrays nest only as deep as the records do, so plain recursion is bounded.
void appendArchiveValue(std::string& out, const Json& value, int level) {
    switch (value.type()) {
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        // An ordered_json keeps insertion order, so pointers to its keys are sorted instead; they
        // stay valid because the value is not changed during the walk.
        std::vector<const std::string*> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
        // std::string compares as unsigned bytes: the order of the UTF-8 keys.
        std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        out += "{\n";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            archiveIndent(out, level + 1);
            appendArchiveString(out, *keys[i]);
            out += " : ";
            appendArchiveValue(out, value.at(*keys[i]), level + 1);
            // The last member gets no comma, as JSON allows none there.
            if (i + 1 < keys.size()) out += ',';
            out += '\n';
        }
        archiveIndent(out, level);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            archiveIndent(out, level + 1);
            appendArchiveValue(out, value[i], level + 1);
            if (i + 1 < value.size()) out += ',';
            out += '\n';
        }
        archiveIndent(out, level);
        out += ']';
        return;
    }
    case Json::value_t::string:
        appendArchiveString(out, value.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    // Kept apart from the signed case so that numbers above the int64 maximum keep their value.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    // Null and floating-point numbers take the JSON library's own text.
    default:
        out += value.dump();
        return;
    }
}

}  // namespace

std::string utf8(const QString& text) {
    QString mended;
    const QChar* data = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = data[i];
        // A surrogate counts as paired when its partner stands right beside it, so both halves of
        // a pair pass and a high one before "a" does not.
        const bool paired = (c.isHighSurrogate() && i + 1 < n && data[i + 1].isLowSurrogate()) ||
                            (c.isLowSurrogate() && i > 0 && data[i - 1].isHighSurrogate());
        if (c.isSurrogate() && !paired) {
            // The copy is made at the first bad unit only; a null `mended` means nothing needed
            // changing. One unit replaces one unit, so index i fits both strings, and `data` keeps
            // reading the original.
            if (mended.isNull()) mended = text;
            mended[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    const QByteArray bytes = (mended.isNull() ? text : mended).toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

QByteArray write(const Json& value) {
    std::string out;
    appendArchiveValue(out, value, 0);
    return QByteArray(out.data(), qsizetype(out.size()));
}

}  // namespace ArchiveJsonWriter
