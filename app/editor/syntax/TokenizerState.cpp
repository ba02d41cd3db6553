#include "editor/syntax/TokenizerState.h"

#include <QMutex>
#include <QMutexLocker>

#include <list>

static_assert(sizeof(TokenizerState) <= 32);
static_assert(SyntaxLanguage::count <= 127);

EmbeddedCloser EmbeddedCloser::of(QStringView text) {
    // A list, so an element never moves once made and readers need no lock. Only a handful of
    // closers exist (end tags of the mapped elements, two fences), so a scan is enough.
    static QMutex lock;
    static std::list<QString> interned;
    const QMutexLocker locker(&lock);
    for (const QString& closer : interned)
        if (closer == text) return EmbeddedCloser(&closer);
    return EmbeddedCloser(&interned.emplace_back(text.toString()));
}

const TokenizerState& TokenizerState::initial() {
    static const TokenizerState state;
    return state;
}
