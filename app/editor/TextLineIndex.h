#pragma once

#include <QObject>
#include <QPointer>
#include <QStringView>
#include <QTextDocument>

#include <vector>

class QTextBlock;

// The line numbers of one text document, kept up to date edit by edit. Lines follow the platform
// rules (TextLines): a block break is a line feed, U+2028, U+0085 and a lone CR inside a block
// start lines too, and CR before a block break is one terminator with it. Only blocks holding such
// units are remembered, so an edit costs the blocks it touched, never the whole text.
//
// One per document, its child, made by `of`. It follows the document's change signal, which Qt
// sends only while the document has a layout: it asks for one when made, so make it after the
// document got its own layout. A change it missed (its block or character count disagrees) makes
// it count the whole text again.
class TextLineIndex : public QObject {
    Q_OBJECT
public:
    static TextLineIndex* of(QTextDocument* document);

    // The number of lines, at least 1; a final terminator starts no counted line.
    qsizetype lineCount();
    // The 1-based number of the line that starts at the block's first unit; 0 for no such block.
    qsizetype firstLineOfBlock(int blockNumber);
    // Changes whenever a line may have started or ended anywhere: a block came or went, or an
    // edit touched a block that starts lines inside it. Edits within one-line blocks leave it.
    quint64 numberingChanges();

    // Where the lines inside one block's text start (offsets, 0 first). A CR that ends a block
    // followed by another is one terminator with the break, so it starts nothing here.
    static std::vector<qsizetype> lineStartsInBlock(QStringView text, bool lastBlock);

    // How many times indexes in this process have walked a whole text (when made, and after a
    // change they could not follow).
    static quint64 wholeTextWalks();

private:
    explicit TextLineIndex(QTextDocument* document);

    struct Extra {
        int block = 0;
        qsizetype lines = 0;  // lines started inside the block, beyond its first
    };

    void contentsChanged(int position, int removed, int added);
    void rebuild();
    bool isCurrent() const;
    void ensureCurrent();
    void ensurePrefix();
    static qsizetype extraLines(const QTextBlock& block);
    // The same of a block's text; `joined` when the next block continues its line.
    static qsizetype extraLines(QStringView text, bool lastBlock, bool joined);
    // rebuild's walk over one copy of the text; false when the text is too long to copy or its
    // breaks are not the blocks'.
    bool rebuildFromText();

    QPointer<QTextDocument> m_document;
    int m_blockCount = 0;
    int m_characterCount = 0;
    std::vector<Extra> m_extras;  // sorted by block
    qsizetype m_extraTotal = 0;
    std::vector<qsizetype> m_prefix;  // m_prefix[i]: the extra lines of m_extras[0, i)
    bool m_prefixValid = false;
    quint64 m_numberingChanges = 0;
};
