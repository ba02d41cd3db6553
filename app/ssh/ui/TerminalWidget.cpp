/*
 * Turns bytes from the host into a terminal screen and the user's input into bytes for the host.
 * feed queues input, parseSlice hands it to libvterm in bounded slices, and libvterm calls back
 * into TerminalVTermGlue, which edits the cell rings and marks dirty rows; schedulePaint then
 * limits how often paintEvent draws them. Keys, pastes and replies go through libvterm into
 * outBuffer_ and leave by flushOutput. Selection, painting and text lookup share absolute line
 * numbers: lines dropped from the scroll-back, plus lines stored in it, plus the screen row. A
 * selection point holds the line in x and the column in y.
 */
#include "ssh/ui/TerminalWidget.h"

#include "common/MonospaceFont.h"
#include "common/threads/QueuedCall.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QtMath>

#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <limits>

// libvterm's state layer drives a screen of our own: rows are lines of cells kept in a ring, so
// a line feed at the bottom turns the ring and hands the top line to the scroll-back instead of
// moving every cell of the screen.
struct TerminalVTermGlue {
    using Cell = TerminalWidget::Cell;
    using Line = TerminalWidget::Line;

    // The user pointer is the widget that the constructor registered with both the output callback
    // and the state callbacks.
    static TerminalWidget* self(void* user) { return static_cast<TerminalWidget*>(user); }

    static bool continues(const Cell& c) { return (c.extra & TerminalWidget::continuation) != 0; }

    // An empty cell in the current pen, as erasing leaves it.
    static Cell blank(const TerminalWidget& w) {
        Cell c = w.pen_;
        c.ch = 0;
        c.width = 1;
        c.extra = 0;
        return c;
    }
    static void blankLine(const TerminalWidget& w, Line& line, int cols) {
        // assign sets the length too: a line swapped out of the scroll-back may be empty or of
        // another width, and afterwards it has exactly cols cells.
        line.cells.assign(size_t(cols), blank(w));
        line.marks.clear();
    }

    // A cell is two wide when the one after it continues it; a continuation shows as empty.
    static void fixWidths(Line& line, int from, int to) {
        // Both ends are inclusive and clamped to the line. A width depends on the cell to the
        // right, so callers start one column left of what they changed: if column 5 stops being a
        // continuation, it is column 4 that goes from width 2 back to 1.
        const int n = int(line.cells.size());
        for (int col = std::max(0, from); col <= to && col < n; ++col)
            line.cells[size_t(col)].width = col + 1 < n && continues(line.cells[size_t(col + 1)]) ? 2 : 1;
    }
    static void dropMarks(Line& line, int from, int end) {
        // Removes the marks in the half-open range from..end; most lines have none and return at
        // once.
        if (line.marks.empty()) return;
        std::erase_if(line.marks, [&](const auto& m) { return m.first >= from && m.first < end; });
    }

    static Line& row(TerminalWidget& w, int r) {
        auto& rows = w.buffers_[size_t(w.active_)];
        // Screen row r lies r places after the ring's top. With 24 rows, top 20 and r 6, place 26
        // wraps to 2. One subtraction is enough because top and r are each below the row count.
        size_t at = size_t(w.top_[size_t(w.active_)]) + size_t(r);
        if (at >= rows.size()) at -= rows.size();
        return rows[at];
    }
    static bool primary(const TerminalWidget& w) { return w.active_ == 0; }

    static void changed(TerminalWidget& w, int first, int end) {
        // For rows whose text changed: they are repainted and a selection touching them is
        // dropped. Where text merely moved, markRows alone is used.
        w.markRows(first, end);
        if (w.hasSelection_) w.dropSelectionOver(first, end);
    }

    // The top line leaves the screen for the scroll-back (the main screen only).
    static void pushTop(TerminalWidget& w, Line& top, bool keepCopy) {
        // Without keepCopy the lines are swapped, which avoids copying cells but leaves the slot's
        // former line in top, so the caller must blank it. moverect asks for a copy because its
        // rows stay in place and are overwritten afterwards.
        const auto [slot, droppedOne] = w.scrollback_.push();
        if (keepCopy)
            *slot = top;
        else
            std::swap(*slot, top);
        // When a full scroll-back gives up its oldest line, the count stays and dropped_ grows
        // instead, so the absolute number of every remaining line is unchanged.
        if (droppedOne) ++w.dropped_;
        w.scrollbarDirty_ = true;
    }

    // The whole screen up (n > 0) or down (n < 0) by |n| lines: the ring turns, the rows that come
    // in are blank.
    static void scrollScreen(TerminalWidget& w, int n) {
        const int rows = int(w.buffers_[size_t(w.active_)].size());
        const int cols = w.cols_;
        int& top = w.top_[size_t(w.active_)];
        // Scrolling by more than the screen height is the same as scrolling all of it away.
        n = std::clamp(n, -rows, rows);
        // The glyph at a row's end moves with its line.
        if (w.wrapRow_ >= 0) w.wrapRow_ = w.wrapRow_ - n >= 0 && w.wrapRow_ - n < rows ? w.wrapRow_ - n : -1;
        // Rows 0 to n-1 are blanked where they lie, then the top moves past them and they become
        // the bottom rows. With 24 rows, top 0 and n 1, place 0 is blanked, top becomes 1 and
        // place 0 is now row 23.
        if (n > 0) {
            for (int i = 0; i < n; ++i) {
                Line& line = row(w, i);
                if (primary(w)) pushTop(w, line, false);
                blankLine(w, line, cols);
            }
            top = (top + n) % rows;
        } else if (n < 0) {
            // Here the top moves first, so the former bottom rows become rows 0 to |n|-1 and are
            // then blanked. Nothing goes to the scroll-back in this direction.
            top = (top + rows + n) % rows;
            for (int i = 0; i < -n; ++i) blankLine(w, row(w, i), cols);
        }
        // Every row shows another line; only the rows that came in blank lost their text.
        w.markRows(0, rows);
        if (n > 0) changed(w, rows - n, rows);
        if (n < 0) changed(w, 0, -n);
    }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        TerminalWidget* w = self(user);
        if (pos.row < 0 || pos.row >= w->rows_ || pos.col < 0 || pos.col >= w->cols_) return 0;
        // A glyph with marks ends in a mark, which a repeat must not repeat.
        w->repeatWidth_ = info->chars[0] != 0 && info->chars[1] == 0 ? info->width : 0;
        // A mark the emulator could not join (the cursor moved since the last character) joins
        // the cell left of the cursor, as xterm's does; at the row's start it shows nothing.
        if (info->width <= 0) {
            joinMarks(*w, pos, info->chars);
            return 1;
        }
        // Remembers a glyph that reaches the right edge, because the cursor then stays on it
        // rather than after it. In 80 columns a narrow glyph at column 79 gives 80 >= 80 and sets
        // wrapRow_, so joinLoneMarks puts a following mark on column 79 and not on 78.
        w->wrapRow_ = pos.col + info->width >= w->cols_ ? pos.row : -1;
        w->wrapCol_ = pos.col;
        Line& line = row(*w, pos.row);
        Cell& c = line.cells[size_t(pos.col)];
        // Most output: a narrow character over a narrow cell on a line without marks. The same
        // cells as the general path below, without its loops.
        if (info->width == 1 && info->chars[1] == 0 && line.marks.empty() && !continues(c)) {
            // The next cell matters too: if it is a continuation, this glyph lands on the left
            // half of a wide character and the general path has to free the right half.
            const int n = int(line.cells.size());
            Cell* const next = pos.col + 1 < n ? &line.cells[size_t(pos.col + 1)] : nullptr;
            if (!next || !continues(*next)) {
                c = w->pen_;
                c.ch = char32_t(info->chars[0]);
                c.extra = info->protected_cell ? TerminalWidget::protectedCell : 0;
                fixWidths(line, pos.col - 1, pos.col + 1);
                if (pos.row < w->dirtyFirst_ || pos.row >= w->dirtyLast_) w->markRows(pos.row, pos.row + 1);
                if (w->hasSelection_) w->dropSelectionOver(pos.row, pos.row + 1);
                return 1;
            }
        }
        // Half of a wide character overwritten leaves the other half blank, as xterm does.
        if (continues(c) && pos.col > 0) {
            // The cell being written was a right half, so its left neighbour loses its character
            // and any marks on it.
            line.cells[size_t(pos.col - 1)].ch = 0;
            dropMarks(line, pos.col - 1, pos.col);
        }
        c = w->pen_;
        c.ch = char32_t(info->chars[0]);
        c.extra = info->protected_cell ? TerminalWidget::protectedCell : 0;
        const int width = std::max(1, info->width);
        // The remaining columns of a wide glyph hold no character and carry the continuation flag,
        // from which fixWidths derives the width of the first cell.
        for (int k = 1; k < width && pos.col + k < w->cols_; ++k) {
            Cell& next = line.cells[size_t(pos.col + k)];
            next = w->pen_;
            next.ch = 0;
            next.extra = TerminalWidget::continuation;
        }
        // If the cell after the glyph continued a character that was just overwritten, it becomes
        // an ordinary blank. With a wide character in columns 10 and 11, a narrow one written to
        // 10 leaves 11 without its flag.
        if (pos.col + width < w->cols_) {
            Cell& after = line.cells[size_t(pos.col + width)];
            if (continues(after)) after.extra &= uint8_t(~TerminalWidget::continuation);
        }
        if (!line.marks.empty()) dropMarks(line, pos.col, pos.col + width);
        if (info->chars[0] != 0 && info->chars[1] != 0) {
            // Only the first character fits in the cell; the others are kept beside the line as
            // (column, text) pairs. The list stays sorted by column, which lets drawLine walk it
            // once from left to right.
            std::u32string extra;
            for (int k = 1; k < VTERM_MAX_CHARS_PER_CELL && info->chars[k] != 0; ++k) extra += char32_t(info->chars[k]);
            auto at =
                std::find_if(line.marks.begin(), line.marks.end(), [&](const auto& m) { return m.first > pos.col; });
            line.marks.insert(at, {pos.col, std::move(extra)});
        }
        fixWidths(line, pos.col - 1, pos.col + width);
        if (pos.row < w->dirtyFirst_ || pos.row >= w->dirtyLast_) w->markRows(pos.row, pos.row + 1);
        if (w->hasSelection_) w->dropSelectionOver(pos.row, pos.row + 1);
        return 1;
    }

    static void joinMarks(TerminalWidget& w, VTermPos pos, const uint32_t* chars) {
        // pos is the place just after the cell that takes the marks, so the search starts one
        // column to the left. If that is the right half of a wide character it steps once more:
        // with the cursor at 6 and a wide character in 4 and 5, the mark goes to 4.
        Line& line = row(w, pos.row);
        int col = pos.col - 1;
        if (col >= 0 && continues(line.cells[size_t(col)])) --col;
        if (col < 0) return;
        // A blank cell takes the mark on a space, as xterm's does.
        if (line.cells[size_t(col)].ch == 0) line.cells[size_t(col)].ch = U' ';
        std::u32string added;
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && chars[k] != 0; ++k) added += char32_t(chars[k]);
        auto at = std::find_if(line.marks.begin(), line.marks.end(), [&](const auto& m) { return m.first >= col; });
        if (at != line.marks.end() && at->first == col) {
            // Bounded as the emulator bounds a cell's characters.
            if (at->second.size() + added.size() < size_t(VTERM_MAX_CHARS_PER_CELL)) at->second += added;
        } else {
            line.marks.insert(at, {col, std::move(added)});
        }
        if (pos.row < w.dirtyFirst_ || pos.row >= w.dirtyLast_) w.markRows(pos.row, pos.row + 1);
        if (w.hasSelection_) w.dropSelectionOver(pos.row, pos.row + 1);
    }

    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        TerminalWidget* w = self(user);
        // Only the whole screen turns the ring; regions and sideways moves are moved cell by cell.
        if (rightward != 0 || rect.start_row != 0 || rect.end_row != w->rows_ || rect.start_col != 0 ||
            rect.end_col != w->cols_)
            return 0;
        // Returning 1 tells libvterm the scroll is done. After the 0 above it splits the scroll
        // into moverect and erase calls instead.
        scrollScreen(*w, downward);
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        TerminalWidget* w = self(user);
        w->wrapRow_ = -1;
        const int cols = src.end_col - src.start_col;
        // Positive when the text moves up, negative when it moves down and zero for a sideways
        // move.
        const int downward = src.start_row - dest.start_row;
        // Lines scrolled off the top of a region that starts at the top go to the scroll-back,
        // as the whole screen's do.
        if (primary(*w) && dest.start_row == 0 && dest.start_col == 0 && dest.end_col == w->cols_)
            for (int r = 0; r < src.start_row; ++r) pushTop(*w, row(*w, r), true);
        const int height = dest.end_row - dest.start_row;
        for (int i = 0; i < height; ++i) {
            // The order keeps a source row from being overwritten before it is read. Moving up by
            // one copies row 3 to 2, then 4 to 3; moving down starts at the last row.
            const int k = downward > 0 ? i : height - 1 - i;
            Line& to = row(*w, dest.start_row + k);
            Line& from = row(*w, src.start_row + k);
            // Collected before the target changes, because in a sideways move source and target
            // are the same line. Columns are shifted to where the cells will land.
            std::vector<std::pair<int, std::u32string>> moved;
            for (const auto& m : from.marks)
                if (m.first >= src.start_col && m.first < src.end_col)
                    moved.emplace_back(m.first - src.start_col + dest.start_col, m.second);
            if (&to == &from) {
                // The two ranges may overlap within one line, which memmove allows and copy_n does
                // not in both directions.
                std::memmove(&to.cells[size_t(dest.start_col)], &from.cells[size_t(src.start_col)],
                             size_t(cols) * sizeof(Cell));
            } else {
                std::copy_n(from.cells.begin() + src.start_col, cols, to.cells.begin() + dest.start_col);
            }
            // Marks of the overwritten cells go first, then the moved ones are added and the list
            // is sorted again, since other marks of the line may lie on either side.
            dropMarks(to, dest.start_col, dest.end_col);
            for (auto& m : moved) to.marks.push_back(std::move(m));
            std::sort(to.marks.begin(), to.marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            fixWidths(to, dest.start_col - 1, dest.end_col);
        }
        // Moved text is still the text it was; what the move uncovers is erased after it.
        w->markRows(std::min(dest.start_row, src.start_row), std::max(dest.end_row, src.end_row));
        return 1;
    }

    static int erase(VTermRect rect, int selective, void* user) {
        TerminalWidget* w = self(user);
        w->wrapRow_ = -1;
        // Taken once from the pen, so erased cells keep the current background colour.
        const Cell empty = blank(*w);
        for (int r = std::max(0, rect.start_row); r < rect.end_row && r < w->rows_; ++r) {
            Line& line = row(*w, r);
            const int end = std::min(rect.end_col, w->cols_);
            for (int col = std::max(0, rect.start_col); col < end; ++col) {
                Cell& c = line.cells[size_t(col)];
                // A selective erase leaves cells alone that were written as protected.
                if (selective && (c.extra & TerminalWidget::protectedCell)) continue;
                c = empty;
                if (!line.marks.empty()) std::erase_if(line.marks, [&](const auto& m) { return m.first == col; });
            }
            // Erasing half of a wide character changes the width of the cell left of the range, so
            // the repair starts one column before it.
            fixWidths(line, rect.start_col - 1, end);
        }
        changed(*w, rect.start_row, rect.end_row);
        return 1;
    }

    static int initpen(void* user) {
        TerminalWidget* w = self(user);
        w->pen_ = Cell{};
        // The default flags mean that no colour is stored: drawLine looks the colour up while
        // painting, so text already on the screen follows a change of theme.
        w->pen_.flags = TerminalWidget::defaultFg | TerminalWidget::defaultBg;
        return 1;
    }

    static void setFlag(Cell& pen, uint8_t flag, bool on) { pen.flags = on ? (pen.flags | flag) : (pen.flags & ~flag); }

    // Changes only the pen. putglyph, putPlain and the blanking helpers copy it into cells, so
    // cells written earlier keep their look.
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        TerminalWidget* w = self(user);
        Cell& pen = w->pen_;
        switch (attr) {
        case VTERM_ATTR_BOLD:
            setFlag(pen, TerminalWidget::bold, val->boolean != 0);
            break;
        case VTERM_ATTR_UNDERLINE:
            setFlag(pen, TerminalWidget::underline, val->number != 0);
            break;
        case VTERM_ATTR_ITALIC:
            setFlag(pen, TerminalWidget::italic, val->boolean != 0);
            break;
        case VTERM_ATTR_REVERSE:
            setFlag(pen, TerminalWidget::reverse, val->boolean != 0);
            break;
        case VTERM_ATTR_STRIKE:
            setFlag(pen, TerminalWidget::strike, val->boolean != 0);
            break;
        case VTERM_ATTR_FOREGROUND: {
            // A copy, because the conversion below rewrites the colour in place.
            VTermColor c = val->color;
            const bool isDefault = VTERM_COLOR_IS_DEFAULT_FG(&c);
            setFlag(pen, TerminalWidget::defaultFg, isDefault);
            if (!isDefault) {
                // Indexed colours become RGB here, when the attribute arrives, and the cell keeps
                // that value.
                vterm_state_convert_color_to_rgb(w->state_, &c);
                pen.fg = qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
            } else {
                // A fixed value for default-coloured cells: drawLine compares the stored colours
                // when it groups cells, and leftovers would split runs that look the same.
                pen.fg = 0;
            }
            break;
        }
        case VTERM_ATTR_BACKGROUND: {
            VTermColor c = val->color;
            const bool isDefault = VTERM_COLOR_IS_DEFAULT_BG(&c);
            setFlag(pen, TerminalWidget::defaultBg, isDefault);
            if (!isDefault) {
                vterm_state_convert_color_to_rgb(w->state_, &c);
                pen.bg = qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
            } else {
                pen.bg = 0;
            }
            break;
        }
        default:
            // Blink and alternative fonts are not drawn.
            break;
        }
        return 1;
    }

    static int movecursor(VTermPos pos, VTermPos old, int visible, void* user) {
        TerminalWidget* w = self(user);
        // The cursor left the glyph at the row's end: a mark after this is not that glyph's.
        if (pos.row != w->wrapRow_ || pos.col != w->wrapCol_) w->wrapRow_ = -1;
        // Both rows need painting, the old one to remove the cursor and the new one to show it.
        w->markRows(old.row, old.row + 1);
        w->markRows(pos.row, pos.row + 1);
        w->cursor_ = QPoint(pos.col, pos.row);
        w->cursorVisible_ = visible != 0;
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        TerminalWidget* w = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            w->cursorVisible_ = val->boolean != 0;
            w->markRows(w->cursor_.y(), w->cursor_.y() + 1);
            return 1;
        case VTERM_PROP_CURSORSHAPE:
            // The host may pick a shape; the preferences set it again when they apply.
            if (val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE)
                w->cursorStyle_ = TerminalCursorStyle::underline;
            else if (val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT)
                w->cursorStyle_ = TerminalCursorStyle::bar;
            else
                w->cursorStyle_ = TerminalCursorStyle::block;
            w->markRows(w->cursor_.y(), w->cursor_.y() + 1);
            return 1;
        case VTERM_PROP_ALTSCREEN: {
            w->altScreen_ = val->boolean != 0;
            // row() now reads the other ring. The main screen stays untouched in buffer 0 and is
            // there again when the program leaves the alternate screen.
            w->active_ = w->altScreen_ ? 1 : 0;
            w->wrapRow_ = -1;
            // The alternate screen starts empty each time.
            if (w->altScreen_)
                for (int r = 0; r < w->rows_; ++r) blankLine(*w, row(*w, r), w->cols_);
            changed(*w, 0, w->rows_);
            return 1;
        }
        default:
            // Titles and the rest are ignored.
            return 1;
        }
    }
    // The signal goes out either way; the system beep depends on beepOnBell_.
    static int bell(void* user) {
        TerminalWidget* w = self(user);
        Q_EMIT w->bell();
        if (w->beepOnBell_) QApplication::beep();
        return 1;
    }

    static bool isBlank(const Line& line) {
        // Only cells without a character count as blank, so a line of written spaces is not blank.
        return std::all_of(line.cells.begin(), line.cells.end(), [](const Cell& c) { return c.ch == 0; });
    }

    // Both screens to a new size: fewer rows first push lines above the cursor to the
    // scroll-back, more rows bring them back; cells keep their place from the top left.
    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        TerminalWidget* w = self(user);
        w->wrapRow_ = -1;
        const int oldRows = int(w->buffers_[0].size());
        if (primary(*w) && rows < oldRows) {
            // Walks up from the bottom over blank rows below the cursor, which can simply be cut
            // off. From 24 to 20 rows with the cursor on row 23, the walk stops at once and 4
            // lines go to the scroll-back. If rows 20 to 23 are blank and the cursor is above
            // them, firstBlank reaches 20 and nothing scrolls.
            int firstBlank = oldRows;
            for (int r = oldRows - 1; r >= rows; --r) {
                if (!isBlank(row(*w, r)) || w->cursor_.y() == r) break;
                firstBlank = r;
            }
            if (firstBlank > rows) {
                scrollScreen(*w, firstBlank - rows);
                // Tells libvterm how far the text moved, so its cursor moves with it.
                delta->row -= firstBlank - rows;
            }
        }
        for (size_t b = 0; b < 2; ++b) {
            std::vector<Line>& lines = w->buffers_[b];
            // Puts screen row 0 at index 0 first. The vector is cut or extended at its end, which
            // is the bottom of the screen only when the ring is not turned.
            std::rotate(lines.begin(), lines.begin() + w->top_[b], lines.end());
            w->top_[b] = 0;
            lines.resize(size_t(rows));
            for (Line& line : lines) {
                // Rows just added have no cells yet.
                if (line.cells.empty()) {
                    blankLine(*w, line, cols);
                    continue;
                }
                // A narrower line loses its right end and a wider one is padded with blanks. Marks
                // beyond the new edge go as well, and a wide character cut in half at the edge
                // falls back to width 1.
                line.cells.resize(size_t(cols), blank(*w));
                dropMarks(line, cols, std::numeric_limits<int>::max());
                fixWidths(line, cols - 1, cols - 1);
            }
        }
        // Set before lines are brought back, because scrollScreen blanks rows to cols_ cells.
        w->cols_ = cols;
        w->rows_ = rows;
        if (primary(*w) && rows > oldRows) {
            // Each turn shifts the screen down by one and puts the newest stored line into row 0.
            // From 24 to 30 rows with 4 lines stored, 4 come back and the bottom 2 rows stay
            // blank.
            for (int n = rows - oldRows; n > 0 && !w->scrollback_.empty(); --n) {
                scrollScreen(*w, -1);
                Line& top = row(*w, 0);
                std::swap(top, w->scrollback_.back());
                w->scrollback_.popBack();
                w->scrollbarDirty_ = true;
                // A stored line keeps the width it had when it left the screen, so it is fitted to
                // the present one.
                top.cells.resize(size_t(cols), blank(*w));
                dropMarks(top, cols, std::numeric_limits<int>::max());
                fixWidths(top, cols - 1, cols - 1);
                delta->row++;
            }
        }
        changed(*w, 0, rows);
        return 1;
    }
    // Accepts the change without storing it; putPlain asks the libvterm state when it needs a
    // row's line information.
    static int setlineinfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

    static void output(const char* bytes, size_t len, void* user) {
        // Only collects the bytes. flushOutput emits them later, so no receiver of sendRequested
        // runs inside a libvterm call.
        self(user)->outBuffer_.append(bytes, qsizetype(len));
    }
};

namespace {
// The entries are matched by position, so their order must follow the fields of
// VTermStateCallbacks. The table is static because libvterm keeps a pointer to it.
const VTermStateCallbacks terminalStateCallbacks = {
    &TerminalVTermGlue::putglyph,   &TerminalVTermGlue::movecursor,  &TerminalVTermGlue::scrollrect,
    &TerminalVTermGlue::moverect,   &TerminalVTermGlue::erase,       &TerminalVTermGlue::initpen,
    &TerminalVTermGlue::setpenattr, &TerminalVTermGlue::settermprop, &TerminalVTermGlue::bell,
    &TerminalVTermGlue::resize,     &TerminalVTermGlue::setlineinfo,
};

VTermColor vtermColor(const QColor& c) {
    VTermColor v;
    // Converted first because a QColor may be held in another colour model. The alpha value is not
    // passed on.
    const QColor rgb = c.toRgb();
    vterm_color_rgb(&v, uint8_t(rgb.red()), uint8_t(rgb.green()), uint8_t(rgb.blue()));
    return v;
}
}  // namespace

TerminalWidget::TerminalWidget(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // A scroll bar that came and went would change the viewport's width, and with it the number of
    // columns.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt no longer clears the viewport before a paint, so paintEvent must fill the whole area it
    // is asked for.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, &TerminalWidget::requestFrame);

    background_ = palette().color(QPalette::Base);
    foreground_ = palette().color(QPalette::Text);
    cursorColor_ = palette().color(QPalette::Highlight);

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &TerminalVTermGlue::output, this);
    state_ = vterm_obtain_state(vt_);
    // Both screens get their cells before the callbacks are registered: the reset below calls back
    // into the glue, which indexes rows and columns without creating them.
    for (auto& lines : buffers_) {
        lines.resize(size_t(rows_));
        for (Line& line : lines) line.cells.assign(size_t(cols_), Cell{0, 0, 0, 1, uint8_t(defaultFg | defaultBg), 0});
    }
    TerminalVTermGlue::initpen(this);
    vterm_state_set_callbacks(state_, &terminalStateCallbacks, this);
    applyDefaultColors();
    vterm_state_reset(state_, 1);

    QFont f = monospaceFont();
    // The font comes last. It sets the cell metrics, and its updateSize call does nothing yet
    // because the widget is not visible.
    f.setPointSizeF(defaultPointSize);
    f.setWeight(QFont::Normal);
    setTerminalFont(f);
}

// vterm_free also releases the state that state_ points to, so that is not freed separately.
TerminalWidget::~TerminalWidget() { vterm_free(vt_); }

void TerminalWidget::feed(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    input_.push_back(bytes);
    // Counts bytes accepted but not parsed; dropUnparsed uses it to settle what it throws away.
    pendingInput_ += bytes.size();
    // Behind bytes still waiting, these wait their turn.
    if (!sliceScheduled_) parseSlice();
}

void TerminalWidget::parseSlice() {
    // Cleared first, so that this run decides anew at its end whether another one is needed.
    sliceScheduled_ = false;
    QElapsedTimer clock;
    clock.start();
    qint64 parsed = 0;
    // Work counts what the emulator is handed, repeats included, so no input can make a slice
    // long; the clock ends one early whatever the bytes cost.
    qint64 work = 0;
    std::vector<TerminalCursorSave::Repeat> repeats;
    std::vector<TerminalCursorSave::Marks> marks;
    std::vector<TerminalCursorSave::Plain> plain;
    // Ends on whichever comes first: the work budget, an empty queue or the time limit. The clock
    // is read between steps, so a single step is always finished.
    while (work < feedSlice && !input_.empty() && clock.elapsed() < sliceTime) {
        const QByteArray& front = input_.front();
        // One step stays within the step size, the rest of the budget and the rest of the front
        // chunk.
        const qsizetype n = std::min<qsizetype>({feedStep, feedSlice - work, front.size() - inputOffset_});
        repeats.clear();
        marks.clear();
        plain.clear();
        // fromRawData points into the front chunk without copying it, so the chunk may be popped
        // only after the step has been written. The three lists receive positions within the
        // filtered bytes, not within the input.
        const QByteArray bytes =
            cursorSave_.filter(QByteArray::fromRawData(front.constData() + inputOffset_, n), &repeats, &marks, &plain);
        work += n + writeToEmulator(bytes, repeats, marks, plain);
        inputOffset_ += n;
        parsed += n;
        if (inputOffset_ == front.size()) {
            input_.pop_front();
            inputOffset_ = 0;
        }
    }
    pendingInput_ -= parsed;
    // Answers to the host's queries (device attributes, cursor position).
    flushOutput();
    // Done once per slice rather than for each stored line. It precedes the paint, because
    // requestFrame compares the bar's value with the line count and would take a stale bar for a
    // view scrolled back.
    if (scrollbarDirty_) updateScrollBar();
    schedulePaint();
    // The screen holds these bytes now and the frame due shows them: the host may send more
    // while that frame is painted.
    parsedNotDrawn_ += parsed;
    reportDrawn();
    // The rest waits for another turn of the event loop, so keys and paints get through during a
    // flood of output. While sliceScheduled_ is set, feed only queues, which keeps the bytes in
    // order.
    if (!input_.empty()) {
        sliceScheduled_ = true;
        queueCall(this, &TerminalWidget::parseSlice);
    }
}

qint64 TerminalWidget::writeToEmulator(const QByteArray& bytes, const std::vector<TerminalCursorSave::Repeat>& repeats,
                                       const std::vector<TerminalCursorSave::Marks>& marks,
                                       const std::vector<TerminalCursorSave::Plain>& plain) {
    qint64 repeated = 0;
    // The first filtered byte not yet handed over. Each branch below writes up to its own position
    // and then moves this on.
    qsizetype from = 0;
    auto mark = marks.begin();
    auto run = plain.begin();
    // Lone marks and plain runs that start before `at` (a repeat there came before them), in
    // order, each after what comes before it.
    const auto handOverBefore = [&](qsizetype at) {
        for (;;) {
            // Merges the two lists by position, taking whichever of the next mark and the next
            // plain run starts earlier.
            const bool markNext = mark != marks.end() && mark->at < at && (run == plain.end() || mark->at < run->at);
            const bool runNext = !markNext && run != plain.end() && run->at < at;
            if (!markNext && !runNext) return;
            const TerminalCursorSave::Marks& span = markNext ? *mark++ : *run++;
            // Everything before the span goes first, so the cursor and pen are right when the span
            // is applied.
            vterm_input_write(vt_, bytes.constData() + from, size_t(span.at - from));
            const QByteArray part = QByteArray::fromRawData(bytes.constData() + span.at, span.size);
            if (markNext) {
                joinLoneMarks(part);
                from = span.at + span.size;
            } else {
                // putPlain reports how many bytes it placed itself. The rest, at least the last
                // character, stays ahead of from and goes to the emulator with the next write;
                // after 0 that is the whole run.
                from = span.at + putPlain(part);
            }
        }
    };
    for (const TerminalCursorSave::Repeat& repeat : repeats) {
        handOverBefore(repeat.at);
        vterm_input_write(vt_, bytes.constData() + from, size_t(repeat.at - from));
        from = repeat.at;
        // The emulator advances by the glyph's width: nothing to repeat for a zero-width one
        // (xterm shows nothing either), and never past the row.
        if (repeatWidth_ <= 0) continue;
        // The emulator counts columns where xterm counts characters.
        const int columns = int(std::min<qint64>(qint64(repeat.count) * repeatWidth_, cols_));
        // The repeat is rebuilt in columns: 5 repeats of a two-column glyph become 10, and 1000
        // repeats of a narrow one on an 80-column row become 80.
        const QByteArray rep = "\x1b[" + QByteArray::number(columns) + 'b';
        vterm_input_write(vt_, rep.constData(), size_t(rep.size()));
        // Added to the caller's work count, since a few input bytes can ask for a whole row of
        // cells.
        repeated += columns;
    }
    // One past the end, so that every mark and run still left is taken before the tail is written.
    handOverBefore(bytes.size() + 1);
    vterm_input_write(vt_, bytes.constData() + from, size_t(bytes.size() - from));
    return repeated;
}

qsizetype TerminalWidget::putPlain(const QByteArray& text) {
    // All but the last character go straight to their cells when the row holds them with room
    // to spare and nothing there is wide, marked or on a double-width line: what the emulator
    // would write, without its work per character. The cursor then moves over them; the last
    // one goes to the emulator with what follows it, so its wrap, repeat and combining state
    // are its own.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const int direct = int(text.size()) - 1;
    // col + direct must lie inside the row, so the last character fits there too. "hello" at
    // column 10 gives direct 4: columns 10 to 13 are filled here and the emulator writes the "o"
    // at 14.
    bool straight = direct > 0 && pos.row >= 0 && pos.row < rows_ && pos.col >= 0 && pos.col + direct < cols_;
    if (straight) {
        const VTermLineInfo* info = vterm_state_get_lineinfo(state_, pos.row);
        straight = !info || (!info->doublewidth && !info->doubleheight);
    }
    Line* line = straight ? &TerminalVTermGlue::row(*this, pos.row) : nullptr;
    if (line && (!line->marks.empty() || int(line->cells.size()) < cols_)) line = nullptr;
    // Includes the cell of the last character. A wide cell or a right half anywhere in the range
    // sends the whole run to the emulator, whose putglyph knows how to split a wide character.
    for (int col = pos.col; line && col <= pos.col + direct; ++col) {
        const Cell& c = line->cells[size_t(col)];
        if (c.width != 1 || TerminalVTermGlue::continues(c)) line = nullptr;
    }
    // Nothing has been changed at this point, so returning 0 leaves the complete run for the
    // emulator.
    if (!line) return 0;
    for (int i = 0; i < direct; ++i) {
        Cell& c = line->cells[size_t(pos.col + i)];
        c = TerminalVTermGlue::blank(*this);
        // Takes one byte as one character, so a run may hold only single-byte characters.
        c.ch = char32_t(static_cast<unsigned char>(text[i]));
    }
    markRows(pos.row, pos.row + 1);
    if (hasSelection_) dropSelectionOver(pos.row, pos.row + 1);
    // The emulator did not see these characters; the cursor-forward sequence brings its cursor to
    // where they end.
    const QByteArray over = "\x1b[" + QByteArray::number(direct) + 'C';
    vterm_input_write(vt_, over.constData(), size_t(over.size()));
    return direct;
}

void TerminalWidget::joinLoneMarks(const QByteArray& utf8) {
    // The glyph the cursor waits on at the row's end takes them; otherwise the cell left of the
    // cursor, as the emulator's own unjoined marks do.
    VTermPos at{wrapRow_, cols_};
    // With a waiting glyph the column is cols_, one past the row: in 80 columns joinMarks steps
    // from 80 back to 79, or to 78 if 79 is a right half.
    if (wrapRow_ < 0) vterm_state_get_cursorpos(state_, &at);
    // One entry more than a cell can take, so the list always ends in a zero. Characters beyond
    // the limit are left out.
    std::array<uint32_t, VTERM_MAX_CHARS_PER_CELL + 1> chars{};
    size_t n = 0;
    for (const char32_t c : QString::fromUtf8(utf8).toUcs4())
        if (n < size_t(VTERM_MAX_CHARS_PER_CELL)) chars[n++] = c;
    if (n > 0) TerminalVTermGlue::joinMarks(*this, at, chars.data());
    // A repeat after a mark repeats nothing.
    repeatWidth_ = 0;
}

void TerminalWidget::reportDrawn() {
    if (parsedNotDrawn_ == 0) return;
    // The count is zeroed before the signal, so a receiver that feeds more bytes at once starts a
    // new count and none are reported twice.
    const qint64 bytes = std::exchange(parsedNotDrawn_, 0);
    Q_EMIT drawn(bytes);
}

// Takes a half-open range and keeps one span covering all changes: rows 2..3 and 20..21 become
// 2..21. A dirtyFirst_ of -1 means that nothing is dirty.
void TerminalWidget::markRows(int first, int last) {
    first = std::max(0, first);
    last = std::min(rows_, last);
    if (first >= last) return;
    if (dirtyFirst_ < 0) {
        dirtyFirst_ = first;
        dirtyLast_ = last;
    } else {
        dirtyFirst_ = std::min(dirtyFirst_, first);
        dirtyLast_ = std::max(dirtyLast_, last);
    }
}

void TerminalWidget::schedulePaint() {
    if (dirtyFirst_ < 0 && !fullRepaint_) return;
    // At most one frame per display frame: what changes before the next one is painted with it.
    if (frameTimer_->isActive()) return;
    // Without an earlier frame a full interval counts as passed, so the first change is painted at
    // once. After that the timer waits for what remains of the interval.
    const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : frameInterval;
    if (since >= frameInterval)
        requestFrame();
    else
        frameTimer_->start(int(frameInterval - since));
}

void TerminalWidget::requestFrame() {
    if (dirtyFirst_ < 0 && !fullRepaint_) return;
    lastFrame_.start();
    if (fullRepaint_ || scrolledBack() > 0) {
        // What the view shows of the screen moved as a whole.
        viewport()->update();
    } else {
        // Screen rows translate directly to pixels here because the view is at the bottom, where
        // screen row 0 is the viewport's first row.
        viewport()->update(
            QRect(0, dirtyFirst_ * cellHeight_, viewport()->width(), (dirtyLast_ - dirtyFirst_) * cellHeight_));
    }
    // Cleared when the frame is asked for, not when it is painted, so later changes gather for the
    // next frame.
    dirtyFirst_ = dirtyLast_ = -1;
    fullRepaint_ = false;
    paintPending_ = true;
}

bool TerminalWidget::hasPendingPaint() const { return paintPending_ || frameTimer_->isActive(); }

void TerminalWidget::flushOutput() {
    if (outBuffer_.isEmpty()) return;
    // Emptied before the signal goes out, so output produced while it is handled starts a fresh
    // buffer.
    const QByteArray bytes = std::exchange(outBuffer_, {});
    Q_EMIT sendRequested(bytes);
}

// Cells in default colours carry only a flag and need no rewriting; the callers ask for a full
// repaint to show the new colours.
void TerminalWidget::applyDefaultColors() {
    const VTermColor fg = vtermColor(foreground_);
    const VTermColor bg = vtermColor(background_);
    vterm_state_set_default_colors(vterm_obtain_state(vt_), &fg, &bg);
}

void TerminalWidget::setTerminalFont(const QFont& font) {
    font_ = font;
    // Bit 0 of the index is bold and bit 1 italic, so 3 is bold italic. fontFor and drawLine build
    // the same index from the cell flags.
    for (int i = 0; i < 4; ++i) {
        QFont f = font;
        f.setBold(i & 1);
        f.setItalic(i & 2);
        fonts_[size_t(i)] = f;
        // Printable ASCII drawn straight from the font's glyphs: no shaping for the common case.
        QRawFont& raw = rawFonts_[size_t(i)];
        raw = QRawFont::fromFont(f);
        std::array<quint32, 128>& glyphs = asciiGlyphs_[size_t(i)];
        // Glyph 0 stands for "not available" and sends a run to ordinary text drawing.
        glyphs.fill(0);
        if (!raw.isValid()) continue;
        for (char16_t c = 0x21; c < 0x7f; ++c) {
            const QList<quint32> index = raw.glyphIndexesForString(QString(QChar(c)));
            if (index.size() == 1) glyphs[c] = index[0];
        }
    }
    // The grid size is computed from the cell metrics, so those must be updated first.
    updateMetrics();
    updateSize();
    fullRepaint_ = true;
    schedulePaint();
}

void TerminalWidget::updateMetrics() {
    const QFontMetricsF fm(font_);
    // The width stays fractional while the height is rounded up to whole pixels. The lower bound
    // of 1 keeps the divisions in updateSize and cellAt away from zero.
    cellWidth_ = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    cellHeight_ = std::max(1, qCeil(fm.height()));
    ascent_ = qCeil(fm.ascent());
}

QSize TerminalWidget::viewportForGrid(int cols, int rows, qreal pointSize) {
    QFont f = monospaceFont();
    f.setPointSizeF(pointSize);
    f.setWeight(QFont::Normal);
    // The same measures as updateMetrics.
    const QFontMetricsF fm(f);
    const qreal width = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    const int height = std::max(1, qCeil(fm.height()));
    // The product is rounded, not the single cell: 10 columns of 7.25 pixels need 73. The scroll
    // bar is not included.
    return {qCeil(width * cols), height * rows};
}

void TerminalWidget::setBackgroundColor(const QColor& color) {
    background_ = color;
    applyDefaultColors();
    fullRepaint_ = true;
    schedulePaint();
}

void TerminalWidget::setForegroundColor(const QColor& color) {
    foreground_ = color;
    applyDefaultColors();
    fullRepaint_ = true;
    schedulePaint();
}

void TerminalWidget::setCursorColor(const QColor& color) {
    cursorColor_ = color;
    markRows(cursor_.y(), cursor_.y() + 1);
    schedulePaint();
}

void TerminalWidget::setCursorStyle(TerminalCursorStyle style) {
    cursorStyle_ = style;
    markRows(cursor_.y(), cursor_.y() + 1);
    schedulePaint();
}

QRect TerminalWidget::cellRect(int col, int row) const {
    // Both edges are rounded the same way, so neighbours meet without gap or overlap: at 7.5
    // pixels, column 0 covers 0 to 7 and column 1 covers 7 to 15.
    const int x0 = qFloor(col * cellWidth_);
    const int x1 = qFloor((col + 1) * cellWidth_);
    return QRect(x0, row * cellHeight_, x1 - x0, cellHeight_);
}

void TerminalWidget::updateSize() {
    // A hidden or parked terminal keeps the size it had; layouts pass through odd sizes.
    if (!isVisible()) return;
    // Only whole cells count: 800 pixels at 7.5 per cell give 106 columns. The grid never goes
    // below 2 columns and 1 row.
    const int cols = std::max(2, int(viewport()->width() / cellWidth_));
    const int rows = std::max(1, viewport()->height() / cellHeight_);
    if (cols == cols_ && rows == rows_) return;
    // This runs the glue's resize callback, which refits both screens and sets cols_ and rows_.
    // The scroll bar and the signal therefore come after it.
    vterm_set_size(vt_, rows, cols);
    updateScrollBar();
    fullRepaint_ = true;
    schedulePaint();
    Q_EMIT sizeChanged(cols, rows);
}

void TerminalWidget::updateScrollBar() {
    scrollbarDirty_ = false;
    QScrollBar* bar = verticalScrollBar();
    // Setting the range or value calls scrollContentsBy; the flag keeps that from being taken for
    // the user scrolling.
    adjustingScroll_ = true;
    // Read before the range changes, since setRange may move the value.
    const int back = scrolledBack();
    bar->setPageStep(rows_);
    bar->setRange(0, int(scrollback_.count()));
    // The value is the index of the first line shown. A view that does not follow keeps its value:
    // with 120 lines stored and the bar at 50, back is 70 and the result 50 again. If only 40
    // lines are left, it becomes 40.
    bar->setValue(followOutput_ ? int(scrollback_.count()) : std::max(0, int(scrollback_.count()) - back));
    adjustingScroll_ = false;
}

int TerminalWidget::scrolledBack() const {
    return std::max(0, int(scrollback_.count()) - verticalScrollBar()->value());
}

qint64 TerminalWidget::lineAtRow(int row) const { return dropped_ + verticalScrollBar()->value() + row; }

void TerminalWidget::scrollToBottom() {
    followOutput_ = true;
    if (verticalScrollBar()->value() != verticalScrollBar()->maximum())
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalWidget::scrollContentsBy(int, int) {
    if (adjustingScroll_) return;
    // Reaching the bottom turns following on again, and scrolling up from it turns it off.
    followOutput_ = verticalScrollBar()->value() >= int(scrollback_.count());
    viewport()->update();
}

std::pair<TerminalWidget::Line*, bool> TerminalWidget::Ring::push() {
    // A full ring hands out its oldest slot to be overwritten and moves the start on, which makes
    // that slot the newest. The true in the result tells pushTop that a line was lost.
    if (count_ == scrollbackLimit) {
        Line* oldest = &slots_[start_];
        start_ = (start_ + 1) % size_t(scrollbackLimit);
        return {oldest, true};
    }
    // A slot is created only when all existing ones are in use; slots freed at the back are taken
    // again. Reserving the full capacity at the first push keeps later growth from moving the
    // stored lines.
    if (size_t(count_) == slots_.size()) {
        if (slots_.empty()) slots_.reserve(size_t(scrollbackLimit));
        slots_.emplace_back();
    }
    ++count_;
    return {&slots_[slot(count_ - 1)], false};
}

const TerminalWidget::Line* TerminalWidget::storedLine(qint64 line) const {
    const qint64 index = line - dropped_;
    if (index < 0) return nullptr;
    if (index < qint64(scrollback_.count())) return &scrollback_[int(index)];
    const qint64 row = index - qint64(scrollback_.count());
    if (row >= rows_) return nullptr;
    const auto& lines = buffers_[size_t(active_)];
    return &lines[(size_t(top_[size_t(active_)]) + size_t(row)) % lines.size()];
}

namespace {
// One character onto a text without a string of its own for it.
void appendCodePoint(QString& text, char32_t ch) {
    // Values that are not valid code points, lone surrogates among them, become the replacement
    // character.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = QChar::ReplacementCharacter;
    if (QChar::requiresSurrogates(ch)) {
        text += QChar(QChar::highSurrogate(ch));
        text += QChar(QChar::lowSurrogate(ch));
    } else {
        text += QChar(char16_t(ch));
    }
}

// The text of columns from..to of a line, right halves of wide characters skipped and trailing
// blanks removed.
template <typename LineT>
QString terminalCellsText(const LineT& l, int from, int to) {
    QString text;
    for (int col = std::max(0, from); col <= to && col < int(l.cells.size()); ++col) {
        const auto& c = l.cells[size_t(col)];
        // An empty cell after one of width 2 is the right half of that character; turning it into
        // a space would pull the copied text apart.
        if (col > 0 && l.cells[size_t(col - 1)].width == 2 && c.ch == 0) continue;
        appendCodePoint(text, c.ch ? c.ch : U' ');
        for (const auto& [markCol, extra] : l.marks)
            if (markCol == col) text += QString::fromUcs4(extra.data(), qsizetype(extra.size()));
    }
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    return text;
}
}  // namespace

QString TerminalWidget::lineText(qint64 line) const {
    const Line* l = storedLine(line);
    return l ? terminalCellsText(*l, 0, int(l->cells.size()) - 1) : QString();
}

const QFont& TerminalWidget::fontFor(uint8_t flags) {
    return fonts_[size_t(((flags & bold) ? 1 : 0) | ((flags & italic) ? 2 : 0))];
}

bool TerminalWidget::isSelected(qint64 line, int col) const {
    if (!hasSelection_) return false;
    QPoint a = selStart_, b = selEnd_;
    if (std::make_pair(a.x(), a.y()) > std::make_pair(b.x(), b.y())) std::swap(a, b);
    const auto here = std::make_pair(qint64(line), col);
    return here >= std::make_pair(qint64(a.x()), a.y()) && here <= std::make_pair(qint64(b.x()), b.y());
}

void TerminalWidget::drawLine(QPainter& p, int y, const Line& line, qint64 absolute, bool cursorRow) {
    const int n = int(line.cells.size());
    QColor pen;
    bool penSet = false;
    // Moves only forward over the sorted marks, so the line and its marks are walked once
    // together.
    size_t mark = 0;
    int col = 0;
    QString text;
    while (col < n) {
        const Cell& first = line.cells[size_t(col)];
        const bool sel = isSelected(absolute, col);
        const bool wide = first.width == 2;
        auto resolve = [&](const Cell& c, bool selected) {
            QColor fg = (c.flags & defaultFg) ? foreground_ : QColor(c.fg);
            QColor bg = (c.flags & defaultBg) ? background_ : QColor(c.bg);
            // Selection inverts what the cell shows, so a reversed cell that is selected appears
            // in normal colours.
            if (bool(c.flags & reverse) != selected) std::swap(fg, bg);
            return std::make_pair(fg, bg);
        };
        // One run: cells of equal look; a wide character stands alone so it keeps its two cells.
        int end = col + (wide ? 2 : 1);
        if (!wide) {
            while (end < n) {
                const Cell& c = line.cells[size_t(end)];
                if (c.width != 1 || c.flags != first.flags || c.fg != first.fg || c.bg != first.bg ||
                    isSelected(absolute, end) != sel)
                    break;
                ++end;
            }
        }
        // A wide character is counted as two cells; the clamp keeps the run inside the line.
        end = std::min(end, n);
        const auto [fg, bg] = resolve(first, sel);
        const qreal x = col * cellWidth_;
        const qreal w = (end - col) * cellWidth_;
        // paintEvent has already filled the row with the default background, so only other colours
        // are painted.
        if (bg != background_) p.fillRect(QRectF(x, y, w, cellHeight_), bg);
        text.clear();
        bool blank = true;
        const size_t face = size_t(((first.flags & bold) ? 1 : 0) | ((first.flags & italic) ? 2 : 0));
        const std::array<quint32, 128>& ascii = asciiGlyphs_[face];
        // Stays true while every character of the run has a glyph in the ASCII table. One other
        // character or a mark sends the whole run through drawText.
        bool plain = !wide && rawFonts_[face].isValid();
        glyphIndexes_.clear();
        glyphPositions_.clear();
        for (int i = col; i < end; ++i) {
            const Cell& c = line.cells[size_t(i)];
            if (wide && i > col) break;
            if (c.ch && c.ch != U' ') {
                blank = false;
                appendCodePoint(text, c.ch);
                if (plain) {
                    // The range test must come first: the table has 128 entries and the character
                    // is its index.
                    if (c.ch < 0x7f && ascii[c.ch] != 0) {
                        glyphIndexes_.push_back(ascii[c.ch]);
                        // Each glyph is placed at its own cell, relative to the start of the run,
                        // so the font's advances cannot shift the columns.
                        glyphPositions_.push_back(QPointF((i - col) * cellWidth_, 0));
                    } else {
                        plain = false;
                    }
                }
            } else {
                text += QLatin1Char(' ');
            }
            while (mark < line.marks.size() && line.marks[mark].first < i) ++mark;
            if (mark < line.marks.size() && line.marks[mark].first == i) {
                text += QString::fromUcs4(line.marks[mark].second.data(), qsizetype(line.marks[mark].second.size()));
                plain = false;
            }
        }
        // A run of blanks draws no text but still needs its underline or strike line.
        if (!blank || (first.flags & (underline | strike))) {
            // The pen only when it changes; glyph runs carry their own font.
            if (!penSet || fg != pen) {
                p.setPen(fg);
                pen = fg;
                penSet = true;
            }
            if (!blank && plain) {
                QGlyphRun run;
                run.setRawFont(rawFonts_[face]);
                run.setGlyphIndexes(glyphIndexes_);
                run.setPositions(glyphPositions_);
                p.drawGlyphRun(QPointF(x, y + ascent_), run);
            } else if (!blank) {
                p.setFont(fontFor(first.flags));
                p.drawText(QPointF(x, y + ascent_), text);
            }
            if (first.flags & underline) p.fillRect(QRectF(x, y + ascent_ + 1, w, 1), fg);
            if (first.flags & strike) p.fillRect(QRectF(x, y + cellHeight_ / 2, w, 1), fg);
        }
        col = end;
    }
    // Drawn after the text, because the filled forms cover the cell.
    if (cursorRow && cursorVisible_ && cursor_.x() < n) {
        // Over a wide character the cursor is two cells wide.
        const QRectF cell(cursor_.x() * cellWidth_, y, cellWidth_ * line.cells[size_t(cursor_.x())].width, cellHeight_);
        if (!hasFocus()) {
            p.setPen(cursorColor_);
            p.setBrush(Qt::NoBrush);
            // The half-pixel inset puts the one-pixel outline inside the cell.
            p.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
        } else if (cursorStyle_ == TerminalCursorStyle::block) {
            p.fillRect(cell, cursorColor_);
            const Cell& c = line.cells[size_t(cursor_.x())];
            if (c.ch && c.ch != U' ') {
                // The block has covered the character, so it is drawn again in the background
                // colour.
                p.setPen(background_);
                p.setFont(fontFor(c.flags));
                p.drawText(QPointF(cell.x(), y + ascent_), QString::fromUcs4(&c.ch, 1));
            }
        } else if (cursorStyle_ == TerminalCursorStyle::underline) {
            p.fillRect(QRectF(cell.x(), cell.bottom() - 2, cell.width(), 2), cursorColor_);
        } else {
            p.fillRect(QRectF(cell.x(), cell.y(), 2, cell.height()), cursorColor_);
        }
    }
}

void TerminalWidget::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    const QRect area = event->rect();
    const int firstRow = std::max(0, area.top() / cellHeight_);
    const int lastRow = std::min(rows_ - 1, area.bottom() / cellHeight_);
    // The absolute line in the first visible row. Comparing absolute numbers makes the cursor stay
    // on its own line, and leave the view, when the user scrolls back.
    const qint64 top = dropped_ + verticalScrollBar()->value();
    const qint64 cursorLine = dropped_ + qint64(scrollback_.count()) + cursor_.y();
    for (int row = firstRow; row <= lastRow; ++row) {
        const int y = row * cellHeight_;
        // The fill is needed even for a row without a stored line, because Qt leaves old pixels in
        // place.
        p.fillRect(QRect(0, y, viewport()->width(), cellHeight_), background_);
        const qint64 absolute = top + row;
        if (const Line* line = storedLine(absolute)) drawLine(p, y, *line, absolute, absolute == cursorLine);
    }
    // The viewport is seldom an exact number of rows high; the strip under the last one is filled
    // as well.
    const int below = rows_ * cellHeight_;
    if (area.bottom() >= below)
        p.fillRect(QRect(0, below, viewport()->width(), viewport()->height() - below), background_);
    ++framesPainted_;
    paintPending_ = false;
}

void TerminalWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateSize();
}

void TerminalWidget::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Size changes that arrive while the widget is hidden are ignored, so the grid catches up
    // here.
    updateSize();
}

void TerminalWidget::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    // The paint those bytes waited for will not come while hidden.
    reportDrawn();
}

bool TerminalWidget::focusNextPrevChild(bool) {
    // Tab belongs to the shell.
    return false;
}

namespace {

// The Ctrl combinations a terminal turns into bytes for the shell: the letters and the keys of
// the other control characters (Ctrl+@, [, \, ], ^, _, space, /, ? and 2 to 8), and the named
// keys (arrows, Home, Delete, F-keys). Others, such as Ctrl+, or Ctrl+=, mean nothing to a shell
// and stay with the window's menus.
bool isShellControlKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return true;
    if (key >= Qt::Key_2 && key <= Qt::Key_8) return true;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_BracketLeft:
    case Qt::Key_Backslash:
    case Qt::Key_BracketRight:
    case Qt::Key_AsciiCircum:
    case Qt::Key_Underscore:
    case Qt::Key_Space:
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return true;
    // Tab and Backtab lie inside the range tested below and have to be ruled out before it.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        // The first range runs from Escape to just before the modifier keys, which takes in
        // Return, Insert, Delete, Home, End, the arrows and the page keys.
        return (key >= Qt::Key_Escape && key < Qt::Key_Shift) || (key >= Qt::Key_F1 && key <= Qt::Key_F35);
    }
}

}  // namespace

bool TerminalWidget::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Alt combinations and Ctrl's control keys belong to the shell; Ctrl+Shift ones and the
        // Ctrl combinations no shell reads stay with the app.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers m = key->modifiers();
        if ((m & (Qt::ControlModifier | Qt::AltModifier)) && !(m & Qt::ShiftModifier) &&
            ((m & Qt::AltModifier) || isShellControlKey(key->key()))) {
            // Accepting the override makes Qt deliver the key as a key press instead of triggering
            // a shortcut. Ctrl+C is accepted here, while Ctrl+Shift+C is not.
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Straight to the shell, past the focus chain's Tab handling.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void TerminalWidget::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers m = event->modifiers();
    // Copy and paste need Shift as well, because plain Ctrl+C and Ctrl+V are control characters
    // for the shell.
    if ((m & Qt::ControlModifier) && (m & Qt::ShiftModifier)) {
        if (event->key() == Qt::Key_C) {
            copy();
            return;
        }
        if (event->key() == Qt::Key_V) {
            paste();
            return;
        }
    }
    sendKey(event);
}

// Takes one of three ways: named keys go to libvterm by key code, Ctrl or Alt with a printable key
// by character, and everything else as the text Qt made of it. The resulting bytes arrive in
// outBuffer_ through the output callback.
void TerminalWidget::sendKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers m = event->modifiers();
    int mod = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier) mod |= VTERM_MOD_SHIFT;
    if (m & Qt::ControlModifier) mod |= VTERM_MOD_CTRL;
    if (m & Qt::AltModifier) mod |= VTERM_MOD_ALT;
    const auto vmod = VTermModifier(mod);

    VTermKey key = VTERM_KEY_NONE;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = VTERM_KEY_ENTER;
        break;
    case Qt::Key_Tab:
        key = VTERM_KEY_TAB;
        break;
    case Qt::Key_Backtab:
        key = VTERM_KEY_TAB;
        break;
    case Qt::Key_Backspace:
        key = VTERM_KEY_BACKSPACE;
        break;
    case Qt::Key_Escape:
        key = VTERM_KEY_ESCAPE;
        break;
    case Qt::Key_Up:
        key = VTERM_KEY_UP;
        break;
    case Qt::Key_Down:
        key = VTERM_KEY_DOWN;
        break;
    case Qt::Key_Left:
        key = VTERM_KEY_LEFT;
        break;
    case Qt::Key_Right:
        key = VTERM_KEY_RIGHT;
        break;
    case Qt::Key_Insert:
        key = VTERM_KEY_INS;
        break;
    case Qt::Key_Delete:
        key = VTERM_KEY_DEL;
        break;
    case Qt::Key_Home:
        key = VTERM_KEY_HOME;
        break;
    case Qt::Key_End:
        key = VTERM_KEY_END;
        break;
    case Qt::Key_PageUp:
        key = VTERM_KEY_PAGEUP;
        break;
    case Qt::Key_PageDown:
        key = VTERM_KEY_PAGEDOWN;
        break;
    default:
        if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F12)
            key = VTermKey(VTERM_KEY_FUNCTION(event->key() - Qt::Key_F1 + 1));
        break;
    }
    // Qt reports Shift+Tab as a key of its own; libvterm knows it as Tab with Shift, so the
    // modifier is added whether or not Qt set it.
    if (key == VTERM_KEY_TAB && event->key() == Qt::Key_Backtab)
        vterm_keyboard_key(vt_, key, VTermModifier(mod | VTERM_MOD_SHIFT));
    else if (key != VTERM_KEY_NONE)
        vterm_keyboard_key(vt_, key, vmod);
    else if ((m & (Qt::ControlModifier | Qt::AltModifier)) && event->key() >= 0x20 && event->key() <= 0x7e) {
        // Ctrl+C is 'c' with Ctrl (libvterm makes it 0x03); Alt+b is ESC then 'b'.
        char32_t c = char32_t(event->key());
        // Qt's key codes for letters are upper case even without Shift: Ctrl+C arrives as 0x43 and
        // must become 0x63.
        if (c >= U'A' && c <= U'Z' && !(m & Qt::ShiftModifier)) c = c - U'A' + U'a';
        vterm_keyboard_unichar(vt_, uint32_t(c), vmod);
        // Only plain Ctrl+C also throws away the output still queued, so the screen does not go on
        // scrolling through it after the interrupt.
        if (c == U'c' && (m & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) == Qt::ControlModifier)
            dropUnparsed();
    } else {
        const QString text = event->text();
        // A modifier pressed alone has no text and sends nothing.
        if (text.isEmpty()) return;
        for (char32_t c : text.toUcs4()) vterm_keyboard_unichar(vt_, uint32_t(c), vmod);
    }
    // The view jumps to the bottom only if the key produced bytes.
    if (!outBuffer_.isEmpty()) {
        scrollToBottom();
        flushOutput();
    }
}

void TerminalWidget::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is sent; a composition still in progress is not.
    for (char32_t c : event->commitString().toUcs4()) vterm_keyboard_unichar(vt_, uint32_t(c), VTERM_MOD_NONE);
    flushOutput();
    event->accept();
}

void TerminalWidget::copy() {
    if (!hasSelection_) return;
    const QString text = selectedText();
    // An empty selection text leaves the clipboard as it was.
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void TerminalWidget::paste() { pasteText(QGuiApplication::clipboard()->text()); }

// Forgets input that was received but not parsed, while what has been parsed stays on the screen.
// A parseSlice already queued still runs and handles whatever is in the queue by then.
void TerminalWidget::dropUnparsed() {
    if (pendingInput_ == 0) return;
    const qint64 dropped = pendingInput_;
    input_.clear();
    inputOffset_ = 0;
    pendingInput_ = 0;
    // A sequence cut in its middle is cancelled (CAN), so what comes next reads from a clean start.
    const QByteArray cancel = cursorSave_.filter(QByteArrayLiteral("\x18"));
    vterm_input_write(vt_, cancel.constData(), size_t(cancel.size()));
    // Counted as drawn: the host's reads follow what the view has drawn, and these never will be.
    parsedNotDrawn_ += dropped;
    reportDrawn();
}

void TerminalWidget::dropSelectionOver(int firstRow, int endRow) {
    if (!hasSelection_ || firstRow >= endRow) return;
    const qint64 base = dropped_ + qint64(scrollback_.count());
    const qint64 top = std::min(selStart_.x(), selEnd_.x()), bottom = std::max(selStart_.x(), selEnd_.x());
    if (base + endRow - 1 < top || base + firstRow > bottom) return;
    hasSelection_ = false;
    // Ends a drag in progress too, so further mouse moves do not bring the dropped selection back.
    selecting_ = false;
    viewport()->update();
}

void TerminalWidget::pasteText(QString text) {
    // Enter is a carriage return to the shell. The pairs must be replaced first: "a\r\nb" becomes
    // "a\rb", while the other order would give two returns.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // Without ESC and the other controls no paste can end the bracketing (or start a sequence of
    // its own) and let the rest run as typed commands; removing only the end marker would let
    // its pieces join around it into a new one.
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control && c != u'\t' && c != u'\r'; });
    if (text.isEmpty()) return;
    // libvterm sends the paste markers only if the program on the host has turned bracketed paste
    // on.
    vterm_keyboard_start_paste(vt_);
    for (char32_t c : text.toUcs4()) vterm_keyboard_unichar(vt_, uint32_t(c), VTERM_MOD_NONE);
    vterm_keyboard_end_paste(vt_);
    scrollToBottom();
    flushOutput();
}

void TerminalWidget::setSelection(QPoint start, QPoint end) {
    selStart_ = start;
    selEnd_ = end;
    hasSelection_ = true;
    viewport()->update();
}

void TerminalWidget::clearSelection() {
    if (!hasSelection_) return;
    hasSelection_ = false;
    viewport()->update();
}

QString TerminalWidget::selectedText() const {
    if (!hasSelection_) return {};
    QPoint a = selStart_, b = selEnd_;
    if (std::make_pair(a.x(), a.y()) > std::make_pair(b.x(), b.y())) std::swap(a, b);
    QStringList lines;
    for (qint64 line = a.x(); line <= b.x(); ++line) {
        const Line* l = storedLine(line);
        // Lines that have left the scroll-back since they were selected are passed over.
        if (!l) continue;
        // Only the first and last lines are cut at the selection's columns; those between are
        // taken whole.
        const int from = line == a.x() ? a.y() : 0;
        const int to = line == b.x() ? b.y() : int(l->cells.size()) - 1;
        const QString text = terminalCellsText(*l, from, to);
        lines.append(text);
    }
    return lines.join(QLatin1Char('\n'));
}

QPoint TerminalWidget::cellAt(QPoint pos) const {
    // The clamps let a drag outside the viewport select up to the nearest edge cell.
    const int col = std::clamp(int(pos.x() / cellWidth_), 0, cols_ - 1);
    const int row = std::clamp(pos.y() / cellHeight_, 0, rows_ - 1);
    return QPoint(int(dropped_ + verticalScrollBar()->value() + row), col);
}

QString TerminalWidget::linkAt(QPoint cell) const {
    const Line* l = storedLine(cell.x());
    if (!l || cell.y() >= int(l->cells.size())) return {};
    // Ends of the token. The right half of a wide character has no character of its own, so it
    // ends a token as well.
    auto isBlank = [&](int col) {
        const char32_t ch = l->cells[size_t(col)].ch;
        return ch == 0 || ch == U' ' || ch == U'\t';
    };
    if (isBlank(cell.y())) return {};
    int from = cell.y();
    int to = cell.y();
    while (from > 0 && !isBlank(from - 1)) --from;
    while (to + 1 < int(l->cells.size()) && !isBlank(to + 1)) ++to;
    QString token;
    for (int col = from; col <= to; ++col) token += QString::fromUcs4(&l->cells[size_t(col)].ch, 1);
    // Brackets, quotes and punctuation around a link are trimmed: "(ab:cd)," becomes "ab:cd".
    static const QString openers = QStringLiteral("<([{\"'");
    static const QString closers = QStringLiteral(">)]}\"'.,;:!?");
    while (!token.isEmpty() && openers.contains(token.front())) token.remove(0, 1);
    while (!token.isEmpty() && closers.contains(token.back())) token.chop(1);
    // A scheme, a colon and at least one more character are required, so a bare host name is no
    // link. Which schemes may be opened is decided by the receiver of openLinkRequested.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:\\S+$"));
    return scheme.match(token).hasMatch() ? token : QString();
}

void TerminalWidget::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    // The middle button pastes the primary selection, as terminals on X11 do.
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) pasteText(clipboard->text(QClipboard::Selection));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const QPoint cell = cellAt(event->position().toPoint());
    // A Ctrl+click never starts a selection, whether or not there is a link under it.
    if (event->modifiers() & Qt::ControlModifier) {
        const QString link = linkAt(cell);
        if (!link.isEmpty()) Q_EMIT openLinkRequested(link);
        return;
    }
    // The press only sets the anchor. hasSelection_ is turned on by the first move, so a simple
    // click clears the old selection without selecting a cell.
    clearSelection();
    selecting_ = true;
    selStart_ = selEnd_ = cell;
}

void TerminalWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    // The end may lie before the start; the readers of the selection sort the two.
    selEnd_ = cellAt(event->position().toPoint());
    hasSelection_ = true;
    viewport()->update();
}

void TerminalWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    selecting_ = false;
    // A finished selection becomes the primary selection.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection_ && clipboard->supportsSelection()) {
        const QString text = selectedText();
        if (!text.isEmpty()) clipboard->setText(text, QClipboard::Selection);
    }
}

void TerminalWidget::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copy"), this, &TerminalWidget::copy);
    // Shown in the menu as a hint; while the terminal has the focus, keyPressEvent handles these
    // keys itself.
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyAction->setEnabled(hasSelection_);
    QAction* pasteAction = menu.addAction(tr("Paste"), this, &TerminalWidget::paste);
    pasteAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    // exec runs an event loop of its own, so output goes on arriving while the menu is open and
    // may drop the selection; copy checks for one again.
    menu.exec(event->globalPos());
}

void TerminalWidget::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The cursor is an outline without focus and filled with it, so its row is repainted on either
    // change.
    markRows(cursor_.y(), cursor_.y() + 1);
    schedulePaint();
}

void TerminalWidget::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    markRows(cursor_.y(), cursor_.y() + 1);
    schedulePaint();
}

#include "moc_TerminalWidget.cpp"
