#pragma once

#include "database/SqlTokenMap.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSyntaxHighlighter>

#include <functional>
#include <limits>

class SchemaMetadata;
class QTextDocument;

// Colours the SQL editor's text. Each change rebuilds one token map of the whole text, and each
// block is coloured from its slice of it, so a comment opened on one line recolours the lines
// below. Formats live in the layout: they never enter the undo stack or the modified flag.
class SqlHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    // isDark tells which of the appearance-dependent name colours to use.
    SqlHighlighter(QTextDocument* document, std::function<bool()> isDark, QObject* parent = nullptr);

    // Names are coloured while the metadata is loaded and holds table or column words.
    void setMetadata(SchemaMetadata* metadata);
    // Colours the whole text again (the metadata's words or the appearance changed).
    void refresh();

    // The colour of a token; invalid for uncoloured text.
    static QColor color(SqlTokenMap::Token token, bool dark);
    // The map the text is coloured from, built now if the text changed.
    const QList<SqlTokenMap::Token>& tokenMap();

protected:
    void highlightBlock(const QString& text) override;

private:
    QPointer<SchemaMetadata> metadata_;
    std::function<bool()> isDark_;
    void recolourAbove();

    QList<SqlTokenMap::Token> map_;
    bool dirty_ = true;
    // Where the text changed since the map was built, and the range above the edit to recolour.
    qsizetype editStart_ = std::numeric_limits<qsizetype>::max();
    qsizetype recolourFrom_ = std::numeric_limits<qsizetype>::max();
    qsizetype recolourTo_ = 0;
    bool recolourPending_ = false;
};
