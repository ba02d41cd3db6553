#pragma once
// A copy of a storage's raw text (as LongLinePieces::rawText gives it), taken on the storage's
// thread in turns of at most turnBudget each, so a huge text never holds the GUI thread for the
// whole copy; between turns the event loop runs its timers and input too (turnPause), which a
// queued call would not wait for. The draft writer and the find bar's search both copy this way.
#include <QString>

#include <chrono>

class QTextDocument;

class StoredTextCopy {
public:
    // A text no longer than one piece is taken in one go.
    static constexpr qsizetype piece = qsizetype(256) * 1024;
    static constexpr std::chrono::milliseconds turnBudget{8};
    static constexpr std::chrono::milliseconds turnPause{1};

    // Copies on: true once the whole text is copied, false when the turn ended first.
    bool takeTurn(QTextDocument* storage);
    // An edit at `position`: what was copied before it is still the text; the rest is copied again.
    void meetEdit(qsizetype position);
    const QString& text() const { return text_; }
    QString take() { return std::move(text_); }

private:
    QString text_;
};
