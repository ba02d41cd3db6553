/*
 * Keeps one process-wide factory for document layouts and installs what it makes; with no factory
 * registered, a document keeps its current layout.
 */
#include "documents/DocumentTextLayout.h"

#include <QTextDocument>

#include <atomic>

namespace {
std::atomic<DocumentTextLayout::Maker> documentTextLayoutMaker{nullptr};
}

void DocumentTextLayout::registerMaker(Maker maker) { documentTextLayoutMaker.store(maker); }

void DocumentTextLayout::apply(QTextDocument* document) {
    if (const Maker maker = documentTextLayoutMaker.load()) document->setDocumentLayout(maker(document));
}
