#include "ssh/ui/TerminalCursorSave.h"

#include <QChar>

#include <algorithm>
#include <utility>

namespace {

constexpr char kEsc = '\x1b';
// An escape sequence longer than this is passed on as it stands, unread; a control sequence is
// dropped whole.
constexpr qsizetype kHeldLimit = 512;

QByteArray originSet(bool on) { return on ? QByteArrayLiteral("\x1b[?6h") : QByteArrayLiteral("\x1b[?6l"); }

// Digits and separators only: no private marker, no intermediate.
bool isPlainParameters(const QByteArray& body) {
    return std::all_of(body.begin(), body.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

// The first parameter, 1 when absent or 0, at most the repeat limit.
int firstParameter(const QByteArray& body) {
    int n = 0;
    for (const char c : body) {
        if (c < '0' || c > '9') break;
        n = std::min(TerminalCursorSave::parameterLimit, n * 10 + (c - '0'));  // no overflow: n stays small
    }
    return std::max(1, n);
}

// A character of no width of its own that joins the one before it, as the emulator counts them.
bool isMark(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
        return true;
    case QChar::Other_Format:
        return c != 0xad;  // the soft hyphen has a width
    default:
        return false;
    }
}

// DEC's special graphics as xterm draws them where the emulator's table differs.
const char* decGraphic(char c) {
    switch (c) {
    case 'y':
        return "\xe2\x89\xa4";  // less-than or equal to
    case 'z':
        return "\xe2\x89\xa5";  // greater-than or equal to
    default:
        return nullptr;
    }
}

}  // namespace

void TerminalCursorSave::reset() {
    now_ = Charsets{};
    saved_ = Charsets{};
    singleShift_ = false;
    insertMode_ = false;
    sideMargins_ = false;
    protectedPen_ = false;
}

QByteArray TerminalCursorSave::restoreAfter(const Charsets& c) {
    QByteArray out;
    for (int i = 0; i < 4; ++i) {
        out += kEsc;
        out += c.intermediate[size_t(i)];
        out += c.final[size_t(i)];
    }
    static const char* const gl[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
    static const char* const gr[] = {"", "\x1b~", "\x1b}", "\x1b|"};
    out += gl[c.gl & 3];
    out += gr[c.gr & 3];
    return out;
}

void TerminalCursorSave::escapeDone(char final, QByteArray& out) {
    const QByteArray intermediates = held_.mid(1);
    held_ += final;
    if (intermediates.isEmpty()) {
        switch (final) {
        case '7':
            saved_ = now_;
            break;
        case '8':
            out += originSet(saved_.origin);
            out += held_;
            out += restoreAfter(saved_);
            now_ = saved_;
            held_.clear();
            return;
        case 'c':
            reset();
            break;
        case 'N':
        case 'O':
            singleShift_ = true;
            break;
        case 'V':
            protectedPen_ = true;
            break;
        case 'W':
            protectedPen_ = false;
            break;
        case 'n':
            now_.gl = 2;
            break;
        case 'o':
            now_.gl = 3;
            break;
        case '~':
            now_.gr = 1;
            break;
        case '}':
            now_.gr = 2;
            break;
        case '|':
            now_.gr = 3;
            break;
        default:
            break;
        }
    } else if (intermediates.size() == 1) {
        const char i = intermediates.at(0);
        const int g94 = i >= '(' && i <= '+' ? i - '(' : -1;
        const int g96 = i >= '-' && i <= '/' ? i - ',' : -1;  // G1 to G3
        const int g = g94 >= 0 ? g94 : g96;
        if (g >= 0) {
            now_.final[size_t(g)] = final;
            now_.intermediate[size_t(g)] = i;
        }
    }
    out += held_;
    held_.clear();
}

void TerminalCursorSave::csiDone(char final, QByteArray& out) {
    const QByteArray body = held_.mid(2);  // after ESC [
    held_ += final;
    const bool repeatable = std::exchange(repeatable_, false);
    if (final == 'b' && isPlainParameters(body)) {
        // The emulator repeats by the last glyph's width, which a combining mark or nothing
        // leaves at zero: only a repeat right after a character goes on, for the widget to judge.
        if (repeatable && repeats_) repeats_->push_back({out.size(), firstParameter(body)});
        held_.clear();
        return;
    }
    clampParameters();
    if ((final == 's' || final == 'u') && body.isEmpty()) {
        // The emulator keeps no position for SCO's save; DEC's save keeps the same and more.
        held_ = final == 's' ? QByteArrayLiteral("\x1b"
                                                 "7")
                             : QByteArrayLiteral("\x1b"
                                                 "8");
    }
    bool restore = false;
    if ((final == 'h' || final == 'l') && !body.startsWith('?')) {
        for (const QByteArray& p : body.split(';'))
            if (p == "4") insertMode_ = final == 'h';
    } else if (final == 'q' && body.endsWith('"')) {
        protectedPen_ = body == "1\"";
    }
    if ((final == 'h' || final == 'l') && body.startsWith('?')) {
        const bool set = final == 'h';
        for (const QByteArray& p : body.mid(1).split(';')) {
            if (p == "69") sideMargins_ = set;
            if (p == "6") now_.origin = set;
            if (p == "1048" || p == "1049") {
                if (set)
                    saved_ = now_;
                else
                    restore = true;
            }
        }
    } else if (final == 'p' && body == "!") {
        reset();
    } else if (final == 's' && body.isEmpty()) {
        saved_ = now_;
    } else if (final == 'u' && body.isEmpty()) {
        restore = true;
    }
    if (!restore) {
        out += held_;
        held_.clear();
        return;
    }
    out += originSet(saved_.origin);
    out += held_;
    out += restoreAfter(saved_);
    now_ = saved_;
    held_.clear();
}

void TerminalCursorSave::clampParameters() {
    // The emulator reads 2147483647 as an absent parameter (and larger ones wrap): anything past
    // the limit means "as far as it goes", as it does below the limit.
    qsizetype i = 2;
    while (i < held_.size()) {
        if (held_[i] < '0' || held_[i] > '9') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < held_.size() && held_[end] >= '0' && held_[end] <= '9') ++end;
        const qsizetype digits = end - i;
        bool over = digits > 5;
        if (digits == 5) over = held_.mid(i, 5).toInt() > parameterLimit;
        if (over) {
            held_.replace(i, digits, QByteArray::number(parameterLimit));
            end = i + 5;
        }
        i = end;
    }
}

QByteArray TerminalCursorSave::filter(const QByteArray& in, std::vector<Repeat>* repeats, std::vector<Marks>* marks,
                                      std::vector<Plain>* plain) {
    repeats_ = repeats;
    marks_ = marks;
    plain_ = plain;
    characterInOutput_ = false;
    utf8Start_ = 0;
    QByteArray out;
    out.reserve(in.size() + held_.size() + partial_.size());
    out += std::exchange(partial_, {});
    const char* const data = in.constData();
    const qsizetype size = in.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        const auto u = static_cast<unsigned char>(c);
        switch (mode_) {
        case Mode::ground:
            if (c != kEsc && c != '\x0e' && c != '\x0f') {
                // A run of plain bytes goes over at once.
                qsizetype end = i + 1;
                while (end < size && data[end] != kEsc && data[end] != '\x0e' && data[end] != '\x0f') ++end;
                ground(data + i, end - i, out);
                i = end - 1;
                continue;
            }
            repeatable_ = std::exchange(afterCharacter_, false);
            utf8Left_ = 0;
            characterInOutput_ = false;
            if (c == kEsc) {
                held_ = QByteArray(1, kEsc);
                mode_ = Mode::escape;
                continue;
            }
            if (c == '\x0e') now_.gl = 1;
            if (c == '\x0f') now_.gl = 0;
            out += c;
            continue;
        case Mode::escape:
            if (c == kEsc) {
                repeatable_ = false;
                out += held_;
                held_ = QByteArray(1, kEsc);
                continue;
            }
            if (c == '\x18' || c == '\x1a') {
                out += held_;
                out += c;
                held_.clear();
                mode_ = Mode::ground;
                continue;
            }
            if (u >= 0x20 && u <= 0x2f) {
                held_ += c;
                if (held_.size() > kHeldLimit) {
                    out += held_;
                    held_.clear();
                    mode_ = Mode::ground;
                }
                continue;
            }
            if (held_.size() == 1 && c == '[') {
                held_ += c;
                mode_ = Mode::csi;
                continue;
            }
            if (held_.size() == 1 && (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')) {
                out += held_;
                out += c;
                held_.clear();
                mode_ = Mode::string;
                continue;
            }
            if (u >= 0x30 && u <= 0x7e) {
                escapeDone(c, out);
                mode_ = Mode::ground;
                continue;
            }
            // Other controls run inside the sequence, in their place.
            held_ += c;
            continue;
        case Mode::csi:
            if (c == kEsc) {
                repeatable_ = false;
                out += held_;
                held_ = QByteArray(1, kEsc);
                mode_ = Mode::escape;
                continue;
            }
            if (c == '\x18' || c == '\x1a') {
                out += held_;
                out += c;
                held_.clear();
                mode_ = Mode::ground;
                continue;
            }
            if (u >= 0x40 && u <= 0x7e) {
                csiDone(c, out);
                mode_ = Mode::ground;
                continue;
            }
            held_ += c;
            if (held_.size() > kHeldLimit) {
                // Passed on, its end would reach the emulator unjudged (a repeat among them).
                held_.clear();
                mode_ = Mode::csiSkip;
            }
            continue;
        case Mode::csiSkip:
            if (c == kEsc) {
                held_ = QByteArray(1, kEsc);
                mode_ = Mode::escape;
            } else if (c == '\x18' || c == '\x1a' || (u >= 0x40 && u <= 0x7e)) {
                mode_ = Mode::ground;
            }
            continue;
        case Mode::string:
            if (c == kEsc) {
                mode_ = Mode::stringEscape;
                continue;
            }
            out += c;
            if (c == '\x07' || c == '\x18' || c == '\x1a') mode_ = Mode::ground;
            continue;
        case Mode::stringEscape:
            if (c == '\\') {
                out += kEsc;
                out += c;
                mode_ = Mode::ground;
                continue;
            }
            // An escape that ends the string and starts a sequence of its own.
            held_ = QByteArray(1, kEsc);
            mode_ = Mode::escape;
            --i;  // read again as the sequence's first byte
            continue;
        }
    }
    // A character cut at the end waits for the rest of its bytes: the emulator reads one that
    // comes in two writes as broken.
    if (mode_ == Mode::ground && utf8Left_ > 0) {
        const qsizetype seen = utf8Length_ - utf8Left_;
        partial_ = out.right(seen);
        out.chop(seen);
    }
    return out;
}

void TerminalCursorSave::ground(const char* data, qsizetype size, QByteArray& out) {
    const size_t gl = size_t(now_.gl & 3);
    const bool decGraphics = now_.final[gl] == '0' && now_.intermediate[gl] == "()*+"[gl];
    const bool ascii = now_.final[gl] == 'B' && now_.intermediate[gl] == "()*+"[gl];
    const bool plainPen = ascii && plain_ && !insertMode_ && !sideMargins_ && !protectedPen_;
    qsizetype from = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto u = static_cast<unsigned char>(data[i]);
        if (u >= 0x20 && u < 0x7f && !decGraphics) {
            // A run of printable ASCII leaves what its last character leaves.
            const qsizetype first = singleShift_ ? i + 1 : i;  // a single shift takes the first
            while (i + 1 < size && static_cast<unsigned char>(data[i + 1]) >= 0x20 &&
                   static_cast<unsigned char>(data[i + 1]) < 0x7f)
                ++i;
            if (plainPen && i + 1 - first >= plainRunLeast)
                plain_->push_back({out.size() + (first - from), i + 1 - first});
            utf8Left_ = 0;
            afterCharacter_ = true;
            characterInOutput_ = true;
            singleShift_ = false;
            continue;
        }
        if (u < 0x80) {
            utf8Left_ = 0;
            // Controls and DEL are not characters; printable ASCII is one.
            afterCharacter_ = u >= 0x20 && u < 0x7f;
            characterInOutput_ = afterCharacter_;
            if (!afterCharacter_) continue;
            // Under a single shift the character comes from another set.
            if (std::exchange(singleShift_, false)) continue;
            if (const char* glyph = decGraphics ? decGraphic(char(u)) : nullptr) {
                out.append(data + from, i - from);
                out += glyph;
                // The emulator reads on as UTF-8 after it; a NUL (which it ignores) ends that.
                out += '\0';
                from = i + 1;
            }
            continue;
        }
        // UTF-8: a character counts once it is whole and valid; C1 controls and broken
        // sequences are not characters.
        if ((u & 0xc0) == 0x80) {
            if (utf8Left_ == 0) {
                afterCharacter_ = false;
                characterInOutput_ = false;
                continue;
            }
            utf8Code_ = (utf8Code_ << 6) | (u & 0x3f);
            if (--utf8Left_ == 0) {
                static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
                afterCharacter_ = utf8Code_ >= 0xa0 && utf8Code_ >= least[utf8Length_] && utf8Code_ <= 0x10ffff &&
                                  (utf8Code_ < 0xd800 || utf8Code_ > 0xdfff);
                if (afterCharacter_) singleShift_ = false;
                if (afterCharacter_ && !characterInOutput_ && isMark(utf8Code_)) {
                    // Marks with no character before them stay apart from what follows.
                    const qsizetype end = out.size() + (i + 1 - from);
                    // One run when nothing came between (a repeat taken out comes between).
                    const bool repeatBetween = repeats_ && !repeats_->empty() && repeats_->back().at == utf8Start_;
                    if (marks_ && !marks_->empty() && marks_->back().at + marks_->back().size == utf8Start_ &&
                        !repeatBetween)
                        marks_->back().size = end - marks_->back().at;
                    else if (marks_)
                        marks_->push_back({utf8Start_, end - utf8Start_});
                } else {
                    characterInOutput_ = afterCharacter_;
                }
            }
            continue;
        }
        afterCharacter_ = false;
        // Bytes of a character cut short go to the emulator as they are.
        if (utf8Left_ > 0) characterInOutput_ = false;
        utf8Start_ = out.size() + (i - from);
        if (u >= 0xc2 && u <= 0xdf) {
            utf8Left_ = 1;
            utf8Code_ = u & 0x1f;
        } else if (u >= 0xe0 && u <= 0xef) {
            utf8Left_ = 2;
            utf8Code_ = u & 0x0f;
        } else if (u >= 0xf0 && u <= 0xf4) {
            utf8Left_ = 3;
            utf8Code_ = u & 0x07;
        } else {
            utf8Left_ = 0;
            characterInOutput_ = false;
        }
        utf8Length_ = utf8Left_ + 1;
    }
    out.append(data + from, size - from);
}
