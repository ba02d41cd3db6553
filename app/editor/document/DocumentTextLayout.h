#pragma once

class QAbstractTextDocumentLayout;
class QTextDocument;

// How a document's text is laid out for the editor views. Their plain-text layout is a widget
// class, so the window registers it at start-up. Without it (no window) a document gets a layout
// that lays out nothing: Qt reports the changes of a document only while it has a layout, and the
// document follows its own changes with or without a view. A view then puts in its own layout.
namespace DocumentTextLayout {
using Maker = QAbstractTextDocumentLayout* (*)(QTextDocument* document);
void registerMaker(Maker maker);
// Gives a new document the registered layout, or the one that lays out nothing, before anything
// asks for one (which would make the default rich-text layout).
void apply(QTextDocument* document);
}  // namespace DocumentTextLayout
