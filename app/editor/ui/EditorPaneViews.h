#pragma once

#include <QWidget>

#include <memory>

class EditorDocument;
class UIState;
struct DocumentGeometry;

// The views of other areas that an editor pane shows: the pane asks, the window answers. Until
// the window installs its answers the pane goes without: no source bar, and a spatial value in
// the hex view.
// Start-up seam: implemented by registerEditorArea (window/areas/EditorArea.cpp).
class EditorPaneViews {
public:
    virtual ~EditorPaneViews() = default;
    // The bar above a document that tells where it came from (`ui` may be null); none for no bar.
    virtual QWidget* sourceBar(const std::shared_ptr<EditorDocument>& document, UIState* ui) = 0;
    // The drawing of a spatial value of `bytes` bytes; none shows the hex view.
    virtual QWidget* geometryView(const DocumentGeometry& geometry, qint64 bytes) = 0;

    static void install(std::shared_ptr<EditorPaneViews> views);
    // None until installed.
    static EditorPaneViews* installed();
};
