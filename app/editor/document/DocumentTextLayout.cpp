#include "editor/document/DocumentTextLayout.h"

#include <QTextDocument>

#include <atomic>

namespace {
std::atomic<DocumentTextLayout::Maker> documentTextLayoutMaker{nullptr};
}

void DocumentTextLayout::registerMaker(Maker maker) { documentTextLayoutMaker.store(maker); }

bool DocumentTextLayout::apply(QTextDocument* document) {
    const Maker maker = documentTextLayoutMaker.load();
    if (!maker) return false;
    document->setDocumentLayout(maker(document));
    return true;
}
