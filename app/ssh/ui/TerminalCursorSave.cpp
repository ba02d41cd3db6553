#include "ssh/ui/TerminalCursorSave.h"

namespace {

constexpr char kEsc = '\x1b';
// A control or escape sequence longer than this is passed on as it stands, unread.
constexpr qsizetype kHeldLimit = 512;

QByteArray originSet(bool on) { return on ? QByteArrayLiteral("\x1b[?6h") : QByteArrayLiteral("\x1b[?6l"); }

}  // namespace

void TerminalCursorSave::reset() {
    now_ = Charsets{};
    saved_ = Charsets{};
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
    bool restore = false;
    if ((final == 'h' || final == 'l') && body.startsWith('?')) {
        const bool set = final == 'h';
        for (const QByteArray& p : body.mid(1).split(';')) {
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

QByteArray TerminalCursorSave::filter(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size() + held_.size());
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
                out.append(data + i, end - i);
                i = end - 1;
                continue;
            }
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
                out += held_;
                held_.clear();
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
            out += filter(QByteArray(1, c));
            continue;
        }
    }
    return out;
}
