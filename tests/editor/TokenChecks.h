#pragma once

#include "editor/syntax/TokenKind.h"

#include <gtest/gtest.h>

#include <QStringView>

#include <vector>

// Every token lies inside its line, none is empty or plain, and they rise without overlapping.
inline testing::AssertionResult tokensWellFormed(QStringView line, qsizetype offset,
                                                 const std::vector<SyntaxToken>& tokens) {
    qsizetype previousEnd = offset;
    for (const SyntaxToken& t : tokens) {
        if (t.kind == TokenKind::plain || t.length <= 0 || t.location < previousEnd || t.end() > offset + line.size())
            return testing::AssertionFailure() << "bad token of kind " << int(t.kind) << " at " << t.location - offset
                                               << " length " << t.length << " in a line of " << line.size();
        previousEnd = t.end();
    }
    return testing::AssertionSuccess();
}
