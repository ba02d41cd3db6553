#pragma once

#include "editor/syntax/SyntaxLanguage.h"
#include "editor/syntax/TokenKind.h"
#include "editor/syntax/TokenizerState.h"

#include <QStringView>

#include <vector>

// Colours one line. Pure code: any thread may call it.
class LineTokenizer {
public:
    // `line` is the line's text without its terminator and `offset` where it starts in the
    // caller's text; `start` is the state the line before left (TokenizerState::initial() for the
    // first line). `language` is the document's language, also inside an embedded region.
    // `tokens` is cleared and filled with the line's runs in order, located in the caller's
    // text; reusing one vector from line to line keeps tokenizing free of allocations. Returns
    // the state for the next line.
    static TokenizerState tokenize(SyntaxLanguage language, QStringView line, qsizetype offset,
                                   const TokenizerState& start, std::vector<SyntaxToken>& tokens);
};
