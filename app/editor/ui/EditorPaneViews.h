#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class EditorDocument;
class UIState;
struct DocumentGeometry;

// The views of other areas that an editor pane shows, filled by the window at start-up. Until a
// slot is filled the pane goes without: no source bar, and a spatial value in the hex view.
// Start-up seam: filled by registerEditorArea (window/areas/EditorArea.cpp).
struct EditorPaneViews {
    // The bar above a document that tells where it came from (`ui` may be null).
    std::function<QWidget*(const std::shared_ptr<EditorDocument>& document, UIState* ui)> sourceBar;
    // The drawing of a spatial value of `bytes` bytes.
    std::function<QWidget*(const DocumentGeometry& geometry, qint64 bytes)> geometryView;

    static void install(EditorPaneViews views);
    static const EditorPaneViews& installed();
};
