/*
 * Gives documents their layout through two replaceable function pointers, one that makes a layout
 * and one that prepares an empty document for the views. With no maker registered, a layout that
 * measures and draws nothing takes its place.
 */
#include "editor/document/DocumentTextLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <atomic>

namespace {

// Atomic because storages are also given their layout on worker threads.
std::atomic<DocumentTextLayout::Maker> documentTextLayoutMaker{nullptr};
std::atomic<DocumentTextLayout::Preparer> documentTextLayoutPreparer{nullptr};

// Holds no geometry: the text is laid out only by a view's own layout.
class StorageOnlyLayout final : public QAbstractTextDocumentLayout {
public:
    using QAbstractTextDocumentLayout::QAbstractTextDocumentLayout;
    void draw(QPainter*, const PaintContext&) override {}
    // -1 is Qt's answer for a point that hits no text.
    int hitTest(const QPointF&, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame*) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock&) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
};

}  // namespace

void DocumentTextLayout::registerMaker(Maker maker) { documentTextLayoutMaker.store(maker); }

void DocumentTextLayout::apply(QTextDocument* document) {
    const Maker maker = documentTextLayoutMaker.load();
    // The document takes ownership of the layout set here.
    document->setDocumentLayout(maker ? maker(document) : new StorageOnlyLayout(document));
}

void DocumentTextLayout::registerPreparer(Preparer preparer) { documentTextLayoutPreparer.store(preparer); }

// False also when no preparer is registered; the storage is then built without preparation.
bool DocumentTextLayout::prepareForViews(QTextDocument* document) {
    const Preparer preparer = documentTextLayoutPreparer.load();
    return preparer && document && preparer(document);
}
