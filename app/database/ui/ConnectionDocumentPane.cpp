/*
 * Keeps the active document of a connection's editor session on show in a tab's column. The
 * constructor finds the session and passes its two change signals to the owner's callback. The
 * owner then calls place, which swaps panes and answers whether one is showing; on false the owner
 * puts up its own content.
 */
#include "database/ui/ConnectionDocumentPane.h"

#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"
#include "widgets/ui/DocumentViewSlots.h"

#include <QVBoxLayout>
#include <QWidget>

ConnectionDocumentPane::ConnectionDocumentPane(Connection* connection, UIState& ui, QObject* host,
                                               std::function<void()> changed)
    : ui_(&ui), connectionID_(connection ? connection->id() : QUuid()) {
    // With no connection or no session, session_ stays null, so place finds no document and
    // returns false.
    if (!connection) return;
    session_ = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
    if (!session_) return;
    QObject::connect(session_, &EditorSession::activeDocumentIDChanged, host, [changed] { changed(); });
    QObject::connect(session_, &EditorSession::documentsChanged, host, [changed] { changed(); });
}

QWidget* ConnectionDocumentPane::tabStrip(QWidget* host, const QString& browserTitle,
                                          const QString& browserSymbol) const {
    // The callback copies the guarded pointer and the id instead of capturing this, so it does
    // nothing once the UI state is gone.
    return DocumentViewSlots::tabStrip(session_, host, browserTitle, browserSymbol,
                                       [ui = ui_, connectionID = connectionID_] {
                                           if (ui) ui->closeTab(connectionID);
                                       });
}

bool ConnectionDocumentPane::place(QVBoxLayout* column, const std::function<void()>& retireContent) {
    const DocumentViewSlots slots = DocumentViewSlots::installed();
    const EditorDocument* document =
        session_ && session_->activeDocumentID() ? session_->document(*session_->activeDocumentID()) : nullptr;
    if (document && slots.editorPane) {
        if (pane_ && document_ == document->id()) return true;
        std::shared_ptr<EditorViewBridge> bridge = session_->paneBridge(document->id());
        // The new pane is made before anything is removed: on null, the tab's content is not
        // retired and control falls through to the removal below.
        if (QWidget* pane = slots.editorPane(*session_, document->id(), bridge, ui_)) {
            retireContent();
            if (pane_) {
                column->removeWidget(pane_);
                // Deferred deletion lets a handler of the old pane that led here return first.
                pane_->deleteLater();
            }
            pane_ = pane;
            document_ = document->id();
            column->addWidget(pane_, 1);
            pane_->show();
            return true;
        }
    }
    if (pane_) {
        column->removeWidget(pane_);
        pane_->deleteLater();
        pane_ = nullptr;
        document_ = QUuid();
    }
    return false;
}
