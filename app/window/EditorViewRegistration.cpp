/*
 * Fills two tables of factory functions and installs them, so that widgets are built through the
 * tables when they are needed. One table serves the editor pane with its source bar and geometry
 * drawing; the other serves hosts of editor sessions with the strip, the pane and the close and
 * recovery prompts.
 */
#include "window/EditorViewRegistration.h"

#include "database/spatial/Geometry.h"
#include "database/ui/GeometryDocumentView.h"
#include "documents/EditorSession.h"
#include "documents/GeometryReading.h"
#include "documents/ui/DocumentClosePrompts.h"
#include "documents/ui/DocumentSourceBar.h"
#include "documents/ui/DocumentTabStrip.h"
#include "documents/ui/RecoveredDocumentSheet.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/EditorPaneViews.h"
#include "widgets/ui/DocumentViewSlots.h"

namespace {

// The document's copy of a spatial value, back in the database's form for its drawing.
Geometry databaseGeometry(const DocumentGeometry& g) {
    Geometry out;
    out.typeName = g.typeName.toStdString();
    out.srid = g.srid;
    for (const DocumentGeometry::Ring& ring : g.rings) {
        // Each ring keeps its own closed flag and point order; points outside the rings go into
        // their own list below.
        Geometry::Ring r;
        r.isClosed = ring.isClosed;
        for (const QPointF& p : ring.points) r.points.push_back({p.x(), p.y()});
        out.rings.push_back(std::move(r));
    }
    for (const QPointF& p : g.points) out.points.push_back({p.x(), p.y()});
    return out;
}

}  // namespace

void registerEditorViews() {
    EditorPaneViews views;
    views.sourceBar = [](const std::shared_ptr<EditorDocument>& document, UIState* ui) -> QWidget* {
        return new DocumentSourceBar(document, ui);
    };
    views.geometryView = [](const DocumentGeometry& geometry, qint64 bytes) -> QWidget* {
        return new GeometryDocumentView(databaseGeometry(geometry), bytes);
    };
    // The table is moved in, so views must be complete by now.
    EditorPaneViews::install(std::move(views));

    // Every host of an editor session shows the same strip, pane and questions.
    DocumentViewSlots slots;
    slots.documentStrip = [](EditorSession& session, const QString& title, const QString& symbol) -> QWidget* {
        return new DocumentTabStrip(session, title, symbol);
    };
    slots.editorPane = [](EditorSession& session, const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge,
                          UIState* ui) -> QWidget* {
        // Looked up by id when the pane is asked for. If the session gives no document the slot
        // returns null, so a host has to check before placing the pane.
        std::shared_ptr<EditorDocument> document = session.sharedDocument(documentID);
        return document ? new EditorPane(std::move(document), std::move(bridge), &session, ui) : nullptr;
    };
    slots.sessionPrompts = [](EditorSession& session, QWidget* host, std::function<void()> closeTab) {
        new DocumentClosePrompts(session, host, std::move(closeTab));
        new RecoveredDocumentPresenter(session, host);
    };
    DocumentViewSlots::install(slots);
}
