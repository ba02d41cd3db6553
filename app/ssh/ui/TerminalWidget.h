#pragma once

#include "ssh/TerminalTheme.h"
#include "ssh/ui/TerminalCursorSave.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

typedef struct VTerm VTerm;
typedef struct VTermState VTermState;
class QPainter;
class QTimer;

// A text terminal drawn by us over libvterm: parses what the host sends, keeps the screen and
// a scroll-back, paints only what changed, and turns keys into the bytes a terminal sends.
// Everything runs on the GUI thread; feed() only parses and schedules one paint.
class TerminalWidget : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int scrollbackLimit = 10000;
    // The most the emulator parses at once: the parser's stack grows with its input, and the
    // event loop must not wait long.
    static constexpr qsizetype feedSlice = 64 * 1024;
    // A slice is parsed in steps of this many bytes and ends after the step that passes
    // sliceTime milliseconds.
    static constexpr qsizetype feedStep = 4 * 1024;
    static constexpr qint64 sliceTime = 8;

    explicit TerminalWidget(QWidget* parent = nullptr);
    ~TerminalWidget() override;

    // Bytes from the host, of any size. With nothing waiting, up to one slice is parsed at once;
    // the rest waits and is parsed one slice per turn of the event loop, in order. Never paints here.
    void feed(const QByteArray& bytes);
    // Bytes fed and not parsed yet.
    qint64 pendingInput() const { return pendingInput_; }

    // BEL from the host reports bell() and, unless turned off, beeps.
    void setBeepOnBell(bool on) { beepOnBell_ = on; }

    QFont terminalFont() const { return font_; }
    void setTerminalFont(const QFont& font);
    QColor backgroundColor() const { return background_; }
    QColor foregroundColor() const { return foreground_; }
    QColor cursorColor() const { return cursorColor_; }
    void setBackgroundColor(const QColor& color);
    void setForegroundColor(const QColor& color);
    void setCursorColor(const QColor& color);
    TerminalCursorStyle cursorStyle() const { return cursorStyle_; }
    void setCursorStyle(TerminalCursorStyle style);

    int columns() const { return cols_; }
    int rows() const { return rows_; }
    QSizeF cellSize() const { return {cellWidth_, qreal(cellHeight_)}; }
    // The size of the viewport that holds exactly cols × rows cells of the terminal font at
    // pointSize.
    static QSize viewportForGrid(int cols, int rows, qreal pointSize);
    // The font size a new terminal starts with.
    static constexpr qreal defaultPointSize = 13;
    // Where a screen cell of the bottom (live) page is drawn, in viewport coordinates.
    QRect cellRect(int col, int row) const;

    // Lines in the scroll-back; the screen starts right after them.
    int scrollbackCount() const { return scrollback_.count(); }
    // Absolute number of the first line still kept (lines dropped from the ring are gone).
    qint64 firstLineNumber() const { return dropped_; }
    // The text of an absolute line (scroll-back then screen), trailing blanks removed.
    QString lineText(qint64 line) const;
    QString screenText(int row) const { return lineText(dropped_ + qint64(scrollback_.count()) + row); }
    // The absolute line the view shows at a row.
    qint64 lineAtRow(int row) const;
    // How many lines the view is scrolled back from the live screen.
    int scrolledBack() const;
    void scrollToBottom();

    // Selection between two (absolute line, column) points, both ends included.
    void setSelection(QPoint start, QPoint end);
    void clearSelection();
    bool hasSelection() const { return hasSelection_; }
    QString selectedText() const;

public Q_SLOTS:
    // The selection to the clipboard; the clipboard to the host (bracketed when it asked). Also
    // what the window's Edit menu calls on the focused terminal.
    void copy();
    void paste();

public:
    quint64 framesPainted() const { return framesPainted_; }
    // A frame asked for or due and not painted yet.
    bool hasPendingPaint() const;

Q_SIGNALS:
    // Bytes for the host (typed keys, pastes and the emulator's own answers).
    void sendRequested(const QByteArray& bytes);
    // The size in columns and rows changed.
    void sizeChanged(int cols, int rows);
    // Ctrl+click on text that looks like a link: the text as it stands.
    void openLinkRequested(const QString& text);
    void bell();
    // Fed bytes that are now in the screen: parsed, and shown by the next frame painted.
    void drawn(qint64 bytes);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The person interrupted (Ctrl+C): output fed and not parsed yet is dropped, so the screen
    // after the interrupt shows at once instead of after everything already buffered.
    void dropUnparsed();
    // Pastes text as typed, bracketed when the host asked for it.
    void pasteText(QString text);
    // A selection over screen rows whose text changed no longer names that text.
    void dropSelectionOver(int firstRow, int endRow);

    struct Cell {
        char32_t ch = 0;  // 0: blank
        QRgb fg = 0;
        QRgb bg = 0;
        uint8_t width = 1;
        uint8_t flags = 0;  // Flag bits
        uint8_t extra = 0;  // protectedCell, continuation
    };
    struct Line {
        std::vector<Cell> cells;
        // Combining marks after a cell's character, by column (rare).
        std::vector<std::pair<int, std::u32string>> marks;
    };
    // The scroll-back: a ring of lines whose slots are reused, so a line scrolled off costs a
    // copy of its cells into storage already there, not an allocation.
    class Ring {
    public:
        int count() const { return count_; }
        bool empty() const { return count_ == 0; }
        const Line& operator[](int index) const { return slots_[slot(index)]; }
        // The slot for a new newest line (the oldest one's when full); the bool says one dropped.
        std::pair<Line*, bool> push();
        // Takes the newest line out; its slot stays for reuse.
        Line& back() { return slots_[slot(count_ - 1)]; }
        void popBack() { --count_; }

    private:
        size_t slot(int index) const { return (start_ + size_t(index)) % size_t(scrollbackLimit); }
        std::vector<Line> slots_;
        size_t start_ = 0;
        int count_ = 0;
    };

    enum Extra : uint8_t {
        protectedCell = 1,  // kept by a selective erase
        continuation = 2,   // the right half of a wide character
    };
    enum Flag : uint8_t {
        bold = 1,
        italic = 2,
        underline = 4,
        strike = 8,
        reverse = 16,
        defaultFg = 32,
        defaultBg = 64,
    };

    friend struct TerminalVTermGlue;

    void markRows(int first, int last);  // screen rows, last excluded
    void parseSlice();
    // Hands filtered bytes to the emulator with their repeats, lone marks and plain runs;
    // answers the cells repeated.
    qint64 writeToEmulator(const QByteArray& bytes, const std::vector<TerminalCursorSave::Repeat>& repeats,
                           const std::vector<TerminalCursorSave::Marks>& marks,
                           const std::vector<TerminalCursorSave::Plain>& plain);
    // A run of printable ASCII in the plain pen and character set: answers how many of its
    // first bytes are in their cells (the rest is for the emulator).
    qsizetype putPlain(const QByteArray& text);
    // Combining marks that follow no character of their write, joined where they belong.
    void joinLoneMarks(const QByteArray& utf8);
    void reportDrawn();
    // Asks for a frame over what changed, now or when the current display frame is over.
    void schedulePaint();
    void requestFrame();
    void updateMetrics();
    void updateSize();
    void updateScrollBar();
    void applyDefaultColors();
    const Line* storedLine(qint64 line) const;
    QPoint cellAt(QPoint viewportPos) const;  // (absolute line, column)
    QString linkAt(QPoint cell) const;
    bool isSelected(qint64 line, int col) const;
    void sendKey(QKeyEvent* event);
    void flushOutput();
    const QFont& fontFor(uint8_t flags);
    void drawLine(QPainter& p, int y, const Line& line, qint64 absolute, bool cursorRow);

    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    // The main and the alternate screen: rows in a ring from top_, so scrolling turns it.
    std::array<std::vector<Line>, 2> buffers_;
    std::array<int, 2> top_{};
    int active_ = 0;
    Cell pen_;  // what the next character is written with
    // What the emulator's save-cursor leaves out (character sets, origin mode).
    TerminalCursorSave cursorSave_;
    // The width a repeat of the last glyph would advance by (0: nothing to repeat).
    int repeatWidth_ = 0;
    // The screen cell of the last glyph, put at its row's end, while the cursor stays on it
    // (row -1: none).
    int wrapRow_ = -1;
    int wrapCol_ = 0;
    int cols_ = 80;
    int rows_ = 24;
    QFont font_;
    std::array<QFont, 4> fonts_;  // regular, bold, italic, bold italic
    std::array<QRawFont, 4> rawFonts_;
    std::array<std::array<quint32, 128>, 4> asciiGlyphs_{};  // 0: not in the font
    QList<quint32> glyphIndexes_;                            // one run's, reused
    QList<QPointF> glyphPositions_;
    qreal cellWidth_ = 8;
    int cellHeight_ = 16;
    int ascent_ = 12;
    QColor background_;
    QColor foreground_;
    QColor cursorColor_;
    TerminalCursorStyle cursorStyle_ = TerminalCursorStyle::block;
    QPoint cursor_;  // (col, row)
    bool cursorVisible_ = true;
    bool altScreen_ = false;

    Ring scrollback_;
    qint64 dropped_ = 0;
    bool followOutput_ = true;

    bool hasSelection_ = false;
    bool selecting_ = false;
    QPoint selStart_;
    QPoint selEnd_;

    QByteArray outBuffer_;
    std::deque<QByteArray> input_;  // fed, not parsed yet; the front one from inputOffset_
    qsizetype inputOffset_ = 0;
    qint64 pendingInput_ = 0;
    bool sliceScheduled_ = false;
    qint64 parsedNotDrawn_ = 0;
    bool beepOnBell_ = true;
    bool scrollbarDirty_ = false;
    bool adjustingScroll_ = false;
    int dirtyFirst_ = -1;
    int dirtyLast_ = -1;
    bool paintPending_ = false;
    // One display frame (60 Hz); the next frame waits for the timer when the last came sooner.
    static constexpr qint64 frameInterval = 16;
    QTimer* frameTimer_ = nullptr;
    QElapsedTimer lastFrame_;
    bool fullRepaint_ = true;
    quint64 framesPainted_ = 0;
};
