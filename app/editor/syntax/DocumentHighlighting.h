#pragma once

#include "editor/EditorPalette.h"
#include "editor/syntax/SyntaxHighlighter.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextDocument>

#include <array>
#include <optional>

// A document's text as a line source. Lines follow the line terminators, not the blocks: a block
// can hold several lines (U+2028 stays inside it).
class DocumentLineSource final : public TextLineSource {
public:
    // With `wholeText`, a text of up to TextLines::copiedPassLimit units is copied out once and
    // every line is read from the copy: for a pass over much of the text. Either way the source
    // holds only while the text does not change.
    explicit DocumentLineSource(const QTextDocument* document, bool wholeText = false);
    qsizetype length() const override { return m_length; }
    LineRange line(qsizetype position, QStringView& text) override;
    qsizetype lineCountHint() const override { return m_document->blockCount(); }
    // Reads the lines of `block`, which starts at `position`, from here on without looking for it
    // again (a walk over the blocks knows where each starts).
    void enterBlock(const QTextBlock& block, qsizetype position);

private:
    const QTextDocument* m_document;
    qsizetype m_length;
    // The block last read: its text, where it starts and whether a break ends it.
    QString m_block;
    qsizetype m_blockStart = -1;
    bool m_blockHasBreak = false;
    std::optional<QString> m_wholeText;
};

// Colours one text document with its line table. The document is held weakly: once it is gone,
// every call does nothing. Colours are set with the layouts' own formats, so colouring is no edit:
// it enters no undo step and leaves the modified flag alone.
class DocumentHighlighting {
public:
    // A line longer than this is coloured over its first this-many units only, the rest in the
    // text colour: a long line's colours (one run per token, each shaped apart) would cost the
    // layout more than the person can see at once. Its line table entry is still exact.
    static constexpr qsizetype longLineColourLimit = 10000;

    explicit DocumentHighlighting(QTextDocument* document);

    QTextDocument* document() const { return m_document; }

    SyntaxLanguage language() const { return m_engine.language(); }
    // Takes effect with the next rehighlightAll.
    void setLanguage(SyntaxLanguage language) { m_engine.setLanguage(language); }

    bool isEnabled() const { return m_engine.isEnabled(); }
    // Changes when all colours change; the blocks coloured since carry it.
    int colourGeneration() const { return m_colourGeneration; }
    // On: rebuilds the table and colours nothing (the caller does). Off: clears every colour.
    void setEnabled(bool enabled);

    const QFont& font() const { return m_font; }
    void setFont(const QFont& font);
    const QColor& textColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    // The font and colour the view types with.
    QTextCharFormat baseAttributes() const;

    void rehighlightAll();
    // Takes `table`, made for the document's present text in the language set, as a rebuild's.
    void adoptLineTable(SyntaxHighlighter table);
    // Colours the whole blocks that hold `range`. `onlyUncoloured` passes over the blocks coloured
    // since the colours last changed as a whole; an edit's own lines come through processEdit's
    // range, coloured in full, first.
    void applyHighlighting(TextRange range, bool onlyUncoloured = false);
    // See SyntaxHighlighter::processEdit; also known as highlightEdit.
    TextRange processEdit(TextRange edited, qsizetype delta);
    qsizetype lineIndex(qsizetype position) const { return m_engine.lineIndex(position); }

    // True while colours are being set, so that the document's change signal can be told apart
    // from an edit.
    bool isApplying() const { return m_applying; }

    const std::vector<qsizetype>& lineStarts() const { return m_engine.lineStarts(); }
    std::vector<TokenizerState> lineStartStates() const { return m_engine.lineStartStates(); }

private:
    void clearFormats(qsizetype from, qsizetype to);
    // Has the views lay out [from, to) again; nothing for an empty range.
    void markDirty(int from, int to);
    void paint(qsizetype from, qsizetype to, bool onlyUncoloured);
    void buildPaint();

    QPointer<QTextDocument> m_document;
    SyntaxHighlighter m_engine;
    QFont m_font;
    QColor m_textColor;
    std::array<QTextCharFormat, tokenKindCount> m_paint;
    EditorPalette::Appearance m_paintAppearance = EditorPalette::Appearance::light;
    bool m_paintBuilt = false;
    bool m_applying = false;
    // Some block may hold colours: set with any, cleared when all are cleared.
    bool m_hasColours = false;
    // Stamped on each block coloured (its user state); a new one when all colours change. A block
    // that never held colours keeps -1 and has no formats.
    int m_colourGeneration = 1;
};
