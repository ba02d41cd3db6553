#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>

#include <cstddef>
#include <limits>
#include <unordered_map>

class QPainter;

// Cell texts shaped once and kept as glyph runs: measuring, eliding and drawing a text the grid
// has shown before costs no shaping, and a new text is shaped once instead of once for its
// width and again for its drawing. What is drawn is what QPainter::drawText draws at a point.
class ShapedCellText {
public:
    struct Shape {
        QList<QGlyphRun> runs;  // positions from the line's top, the baseline at `ascent`
        qreal ascent = 0;
        int width = 0;  // as QFontMetrics::horizontalAdvance rounds it
        // A struck-out or underlined font is drawn as text: a glyph run's line spans its glyphs,
        // not the text's advance.
        QString decoratedText;
    };

    // The shape of `text` in `font` (one of the fonts the grid draws in, told apart by `fontKey`),
    // for a painter's direction. A text wider than `fits` is cut before it is drawn: its shape
    // comes without glyphs.
    Shape shape(const QString& text, const QFont& font, int fontKey, Qt::LayoutDirection direction,
                int fits = std::numeric_limits<int>::max());
    // The text cut to `width` with an ellipsis, as QFontMetrics::elidedText cuts it.
    QString elided(const QString& text, const QFont& font, int fontKey, Qt::LayoutDirection direction, int width);

    // Draws a shape with its baseline's start at `pen`.
    static void draw(QPainter& painter, const QPointF& pen, const Shape& shape);

    // Texts held at most, and their characters; past either the cache starts again. A longer
    // text is shaped each time it is asked for and never held: the cache keeps the texts it
    // holds alive, and a cell's value may run to megabytes.
    static constexpr std::size_t capacity = 8192;
    static constexpr qsizetype heldCharacters = 1 << 20;
    static constexpr qsizetype longestHeld = 2048;
    std::size_t size() const { return shapes_.size(); }
    // Lets go of every text, as when the rows they came from are gone.
    void clear() {
        shapes_.clear();
        characters_ = 0;
        unheldKey_ = Key();
        unheld_ = Entry();
    }

private:
    struct Key {
        QString text;
        int fontKey = 0;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return qHash(k.text, std::size_t(k.fontKey) * 31u + std::size_t(k.direction));
        }
    };
    struct Entry {
        Shape shape;
        bool glyphsKept = false;
        int elideWidth = -1;  // the width `elidedText` was cut to, -1 for none yet
        QString elidedText;
    };
    Entry& entry(const QString& text, const QFont& font, int fontKey, Qt::LayoutDirection direction, int fits);
    static void layOut(Entry& entry, const QString& text, const QFont& font, Qt::LayoutDirection direction, int fits);

    std::unordered_map<Key, Entry, KeyHash> shapes_;
    qsizetype characters_ = 0;
    // The last text too long to hold, kept until another comes: a cell measures, cuts and
    // draws it in turn.
    Key unheldKey_;
    Entry unheld_;
};
