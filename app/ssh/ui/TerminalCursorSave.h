#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <vector>

// The emulator's save-cursor (DECSC, and the saves of modes 1048 and 1049) keeps the position and
// the attributes only; a terminal keeps the character sets, their shifts and origin mode as well.
// This follows the host's bytes on their way to the emulator, remembers those at each save, and
// after each restore sends the emulator the sequences that set them back: origin mode before the
// restore (setting it homes the cursor, the restore then puts it back), the designations and
// shifts after it. Everything else passes unchanged and in order; a sequence or a UTF-8
// character split across feeds is held until its end.
// It also takes out what the emulator gets wrong: a repeat (REP) reaches it only right after a
// character it can repeat, and the save and restore of SCO (CSI s, CSI u) become DEC's, which
// the emulator keeps.
class TerminalCursorSave {
public:
    // A repeat of the character just before, taken out of the output at byte `at`.
    struct Repeat {
        qsizetype at = 0;
        int count = 1;
    };
    // Combining marks at bytes [at, at + size) of the output that do not follow a character in
    // it: the emulator wraps the line before such a mark when the cursor waits at the row's
    // end, so the widget joins them itself.
    struct Marks {
        qsizetype at = 0;
        qsizetype size = 0;
    };
    // Bytes [at, at + size) of the output that are printable ASCII drawn as themselves with the
    // plain pen: no insert mode, no left and right margins, no protected attribute, no other
    // character set. Only runs of at least plainRunLeast are listed.
    using Plain = Marks;
    static constexpr qsizetype plainRunLeast = 8;
    // The bytes for the emulator: `in`, with what a restore needs set around each restore. A
    // REP right after a character is left out of them and listed in `repeats` (dropped when
    // none is given); any other REP is dropped, as there is nothing to repeat. Marks that
    // follow no character of the output are listed in `marks`, and plain runs in `plain`, when
    // they are given.
    QByteArray filter(const QByteArray& in, std::vector<Repeat>* repeats = nullptr, std::vector<Marks>* marks = nullptr,
                      std::vector<Plain>* plain = nullptr);
    // The most any parameter of a control sequence says (a repeat's count among them); the
    // widget clamps a repeat to the row.
    static constexpr int parameterLimit = 65535;

private:
    struct Charsets {
        // Final byte of each designation (with an intermediate for 96-character sets, "-./").
        std::array<char, 4> final{{'B', 'B', 'B', 'B'}};
        std::array<char, 4> intermediate{{'(', ')', '*', '+'}};
        int gl = 0;
        int gr = 1;
        bool origin = false;
    };
    enum class Mode { ground, escape, csi, csiSkip, string, stringEscape };

    // What came last in the ground state: a whole character that a repeat may repeat, or not.
    void ground(const char* data, qsizetype size, QByteArray& out);

    void escapeDone(char final, QByteArray& out);
    void csiDone(char final, QByteArray& out);
    // Numbers past the limit in the held control sequence become the limit.
    void clampParameters();
    static QByteArray restoreAfter(const Charsets& c);
    void reset();

    Mode mode_ = Mode::ground;
    QByteArray held_;     // the escape or control sequence read so far
    QByteArray partial_;  // the bytes so far of a character the last input cut
    Charsets now_;
    Charsets saved_;
    bool afterCharacter_ = false;
    bool repeatable_ = false;  // the sequence being read came right after a character
    bool singleShift_ = false;
    int utf8Left_ = 0;  // continuation bytes still due for the character being read
    char32_t utf8Code_ = 0;
    int utf8Length_ = 0;
    std::vector<Repeat>* repeats_ = nullptr;
    std::vector<Marks>* marks_ = nullptr;
    std::vector<Plain>* plain_ = nullptr;
    // Modes under which a character does more than take its cell.
    bool insertMode_ = false;
    bool sideMargins_ = false;
    bool protectedPen_ = false;
    // The output so far ends with a whole character (not a control, a sequence or broken bytes).
    bool characterInOutput_ = false;
    qsizetype utf8Start_ = 0;  // where in the output the character being read starts
};
