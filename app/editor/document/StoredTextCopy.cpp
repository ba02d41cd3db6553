#include "editor/document/StoredTextCopy.h"

#include "editor/LongLinePieces.h"

#include <QElapsedTimer>
#include <QTextDocument>

#include <algorithm>

bool StoredTextCopy::takeTurn(QTextDocument* storage) {
    const qsizetype length = qsizetype(storage->characterCount() - 1);
    if (text_.isEmpty() && length <= piece) {
        text_ = LongLinePieces::rawText(storage);
        return true;
    }
    if (text_.capacity() < length) text_.reserve(length);
    QElapsedTimer turn;
    turn.start();
    for (qsizetype from = text_.size(); from < length; from = text_.size()) {
        if (std::chrono::nanoseconds(turn.nsecsElapsed()) >= turnBudget) return false;
        text_ += LongLinePieces::rawText(storage, from, std::min(length, from + piece));
    }
    return true;
}

void StoredTextCopy::meetEdit(qsizetype position) {
    if (position >= text_.size()) return;
    // A copy a worker still reads would be copied here, at the edit, to be cut: it is let go and
    // read again in turns.
    if (!text_.isDetached()) {
        text_ = QString();
        return;
    }
    text_.truncate(std::max<qsizetype>(position, 0));
}
