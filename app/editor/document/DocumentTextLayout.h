#pragma once

class QAbstractTextDocumentLayout;
class QTextDocument;

// How a document's text is laid out for the editor views. Their plain-text layout is a widget
// class, so the window registers it at start-up; until then Qt's default layout serves, which
// only shows once a view draws the text.
namespace DocumentTextLayout {
using Maker = QAbstractTextDocumentLayout* (*)(QTextDocument* document);
void registerMaker(Maker maker);
// Gives a new document the registered layout, before anything asks for one (which would make
// the default rich-text layout). False when none is registered (no window), which leaves the
// document without a layout.
bool apply(QTextDocument* document);
}  // namespace DocumentTextLayout
