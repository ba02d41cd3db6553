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

// A view shown a text lays out every line of it anew for its width: a pass over each line of a
// large file on the GUI thread, which also gives each line a layout object of its own. A layout
// laid out for the views' width while its text is still empty is not laid out again when a view
// shows it, so only the lines in view get a layout object. The window registers how; without it
// (or when the views would lay the text out anew anyway) the text is laid out when shown.
using Preparer = bool (*)(QTextDocument* document);
void registerPreparer(Preparer preparer);
// On the GUI thread, for an empty document given its layout by `apply`: whether it was prepared.
bool prepareForViews(QTextDocument* document);
}  // namespace DocumentTextLayout
