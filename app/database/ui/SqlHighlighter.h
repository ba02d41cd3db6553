#pragma once

#include "database/statements/SqlTokenMap.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>

#include <chrono>

class SchemaMetadata;
class QTextDocument;
class QWidget;

// Colours the SQL editor's text a line at a time. Each line keeps the lexer state at its end (in a
// literal, in a block comment); an edit recolours its own lines and runs on down only while a
// line's end state differs from what it was, so typing inside a line recolours that line. A
// change that reaches far (a comment opened at the top) colours for a short while, then yields
// and goes on in slices, so the GUI stays responsive. The colours are those of the whole-text map
// (SqlTokenMap::build). Formats live in the layout: they never enter the undo stack or the
// modified flag.
class SqlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // The palette of `appearance` tells which of the appearance-dependent name colours to use;
    // none: the light ones.
    SqlHighlighter(QTextDocument* document, QWidget* appearance, QObject* parent = nullptr);
    ~SqlHighlighter() override;

    // Names are coloured while the metadata is loaded and holds table or column words.
    void setMetadata(SchemaMetadata* metadata);
    // Colours the whole text again (the metadata's words or the appearance changed).
    void refresh();

    // The colour of a token; invalid for uncoloured text.
    static QColor color(SqlTokenMap::Token token, bool dark);

    // Whether lines are still waiting for their colours (a change is being worked through).
    bool busy() const;
    // How long one pass may colour before it yields to the event loop.
    void setTimeSlice(std::chrono::milliseconds slice) { slice_ = slice; }

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Tails {
        qsizetype literal = -1;  // -1: none
        qsizetype comment = -1;
        bool operator==(const Tails&) const = default;
    };

    void beforeChange(int position, int removed, int added);
    void afterChange();
    void colourSlice();
    void schedule(qsizetype from, qsizetype to);
    void settle();
    Tails findTails() const;
    // Whether a "*/" follows `from` on the line or on any line below it.
    static bool closedBelow(const QTextBlock& block, const QString& text, qsizetype from);

    QMetaObject::Connection before_, after_;
    QPointer<SchemaMetadata> metadata_;
    QPointer<QWidget> appearance_;
    std::chrono::milliseconds slice_{12};
    QElapsedTimer pass_;

    // Lines still to colour: [from, to] by position, kept in place across edits by cursors.
    QTextCursor pendingFrom_, pendingTo_;
    bool pending_ = false;
    bool sliceQueued_ = false;
    // Set while the highlighter's own recolouring changes the layout: that is no edit.
    bool ownChange_ = false;
    // The points past which literals and block comments take no colour, and whether an edit or a
    // change of the last line's state may have moved them.
    QTextCursor literalTail_, commentTail_;
    bool hasLiteralTail_ = false, hasCommentTail_ = false;
    bool tailsStale_ = true;
    // The last line's end state when it was last coloured.
    int finalState_ = -1;
};
