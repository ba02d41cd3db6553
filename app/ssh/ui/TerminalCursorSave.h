#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

// The emulator's save-cursor (DECSC, and the saves of modes 1048 and 1049) keeps the position and
// the attributes only; a terminal keeps the character sets, their shifts and origin mode as well.
// This follows the host's bytes on their way to the emulator, remembers those at each save, and
// after each restore sends the emulator the sequences that set them back: origin mode before the
// restore (setting it homes the cursor, the restore then puts it back), the designations and
// shifts after it. Everything else passes unchanged and in order; a sequence split across feeds
// is held until its end.
class TerminalCursorSave {
public:
    // The bytes for the emulator: `in`, with what a restore needs set around each restore.
    QByteArray filter(const QByteArray& in);

private:
    struct Charsets {
        // Final byte of each designation (with an intermediate for 96-character sets, "-./").
        std::array<char, 4> final{{'B', 'B', 'B', 'B'}};
        std::array<char, 4> intermediate{{'(', ')', '*', '+'}};
        int gl = 0;
        int gr = 1;
        bool origin = false;
    };
    enum class Mode { ground, escape, csi, string, stringEscape };

    void escapeDone(char final, QByteArray& out);
    void csiDone(char final, QByteArray& out);
    static QByteArray restoreAfter(const Charsets& c);
    void reset();

    Mode mode_ = Mode::ground;
    QByteArray held_;  // the escape or control sequence read so far
    Charsets now_;
    Charsets saved_;
};
