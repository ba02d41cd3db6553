#pragma once

#include "common/text/SqlCompletionItem.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class CompletingTextView;

// When an editor's completion popup opens, follows the word or closes: the one rule both the
// SQL editor and the PartiQL field use. The owner calls contentsChanged() after its own work for
// each change of the view's document; candidates come from the function it is given.
class CompletionDriver : public QObject {
    Q_OBJECT
public:
    // The whole text and the word's range (UTF-16 units) to at most a popup's worth of items.
    using Candidates = std::function<QList<SQLCompletion::Item>(const QString& text, int location, int length)>;

    CompletionDriver(CompletingTextView* view, Candidates candidates, bool dotTriggers, QObject* parent = nullptr);

    // The document's contentsChange: charsAdded > 0 makes the change an insertion.
    void contentsChanged(int position, int charsRemoved, int charsAdded);
    // Connects the view's document to contentsChanged, for owners with nothing to do first.
    void followDocument();

private:
    QPointer<CompletingTextView> view_;
    Candidates candidates_;
    bool dotTriggers_;
};
