#include "window/AreaRegistration.h"

#include "common/prefs/OrvelPreferences.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "database/spatial/Geometry.h"
#include "database/ui/geometry/GeometryDocumentView.h"
#include "editor/document/DocumentTextLayout.h"
#include "editor/document/EditorSession.h"
#include "editor/document/GeometryReading.h"
#include "editor/ui/DocumentClosePrompts.h"
#include "editor/ui/DocumentSourceBar.h"
#include "editor/ui/DocumentTabStrip.h"
#include "editor/ui/RecoveredDocumentSheet.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/EditorPaneViews.h"
#include "editor/ui/EditorSettingsPane.h"
#include "editor/ui/FileTypeLanguage.h"
#include "editor/ui/OrvelTextView.h"
#include "shell/DocumentGeometryReaders.h"
#include "widgets/ui/DocumentViewSlots.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"

#include <QTextDocument>

namespace {

// The document's copy of a spatial value, back in the database's form for its drawing.
Geometry databaseGeometry(const DocumentGeometry& g) {
    Geometry out;
    out.typeName = g.typeName.toStdString();
    out.srid = g.srid;
    for (const DocumentGeometry::Ring& ring : g.rings) {
        Geometry::Ring r;
        r.isClosed = ring.isClosed;
        for (const QPointF& p : ring.points) r.points.push_back({p.x(), p.y()});
        out.rings.push_back(std::move(r));
    }
    for (const QPointF& p : g.points) out.points.push_back({p.x(), p.y()});
    return out;
}

}  // namespace

// The editor and its documents: the editor pane and the document tab strip take their places in
// the views that show documents (a database tab's cell values, a file-store tab's files), and the
// pane gets the other areas' views it shows.
void registerEditorArea(AreaRegistrar& registrar) {
    registrar.settingsPane(SettingsPane::editor, [](const SettingsWindow::PaneContext&) -> QWidget* {
        return new EditorSettingsPane(OrvelPreferences::shared());
    });
    // File icons name a file's language as the editor detects it.
    installFileTypeLanguageDetection();
    // Spatial bytes opened in the editor are read by the database's geometry readers.
    installDocumentGeometryReaders();
    // The recovered-edits comparison shows its rows in the side-by-side diff view.
    RecoveredEditsDiffSheet::installSideBySideView([](const QList<AlignedRow>& rows) -> QWidget* {
        SideBySideContent content;
        content.columns = renderSideBySide(rows, std::nullopt);
        return new SideBySideDiffView(content);
    });
    // Documents' text is laid out as the editor views' plain text.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new LineRepaintTextLayout(document); });
    // And laid out for the views before their text goes in, so showing a large text lays out only
    // the lines in view.
    DocumentTextLayout::registerPreparer(&OrvelTextView::prepareForViews);

    // The pane's source bar and the drawing of a spatial value.
    struct PaneViews final : EditorPaneViews {
        QWidget* sourceBar(const std::shared_ptr<EditorDocument>& document, UIState* ui) override {
            return new DocumentSourceBar(document, ui);
        }
        QWidget* geometryView(const DocumentGeometry& geometry, qint64 bytes) override {
            return new GeometryDocumentView(databaseGeometry(geometry), bytes);
        }
    };
    EditorPaneViews::install(std::make_shared<PaneViews>());

    // Every host of an editor session shows the same strip, pane and questions.
    DocumentViewSlots slots;
    slots.documentStrip = [](EditorSession& session, const QString& title, const QString& symbol) -> QWidget* {
        return new DocumentTabStrip(session, title, symbol);
    };
    slots.editorPane = [](EditorSession& session, const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge,
                          UIState* ui) -> QWidget* {
        std::shared_ptr<EditorDocument> document = session.sharedDocument(documentID);
        return document ? new EditorPane(std::move(document), std::move(bridge), &session, ui) : nullptr;
    };
    slots.sessionPrompts = [](EditorSession& session, QWidget* host, std::function<void()> closeTab) {
        auto* prompts = new DocumentClosePrompts(session, host);
        if (closeTab) QObject::connect(prompts, &DocumentClosePrompts::closeTabRequested, prompts, std::move(closeTab));
        new RecoveredDocumentPresenter(session, host);
    };
    DocumentViewSlots::install(slots);
}
