#pragma once

#include "database/tab/DatabaseTabModel.h"
#include "database/ui/ConnectionDocumentPane.h"
#include "editor/document/EditorSession.h"
#include "shell/UIState.h"
#include "widgets/ui/DocumentViewSlots.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConnectingView;
class ConnectionPrompts;
class DatabaseTabModel;
class FailureView;
class QStackedLayout;
class QVBoxLayout;
class ShortcutStore;
class StatusBadges;
class UIState;

// The database content of a tab: the connecting view, the failure view or, once ready, the
// header (mode picker, badges, Stop, Run) over the current mode's view, with the TLS alert and
// the jump host's trust sheet over any of them. It connects the tab when first shown, reloads
// the data browser when its connection's remote data changed, and loads each mode's data when
// the mode changes. Everything it shows is the model's.
class DatabaseContentView : public QWidget {
    Q_OBJECT
public:
    // `session`: where cell values opened in the data views go (none: nowhere).
    DatabaseContentView(DatabaseTabModel& model, UIState* ui, ShortcutStore& shortcuts, EditorSession* session,
                        QWidget* parent = nullptr);

    DatabaseTabModel* model() const { return model_; }
    ConnectingView* connectingView() const { return connecting_; }
    FailureView* failureView() const { return failure_; }
    // The header's items after the spacer; none before the tab is first ready.
    StatusBadges* statusBadges() const { return badges_; }
    // The view of the current mode; none before the tab is first ready.
    QWidget* modeView() const { return modeView_; }
    ConnectionPrompts* prompts() const { return prompts_; }
    // Taken away (a document came to the front): closes its prompts at once, deciding nothing,
    // and deletes itself later.
    void retire();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPhase();
    void buildReady();
    void modeChanged();
    void placeModeView();
    QWidget* makeModeView();
    void remoteDidChange(const QUuid& connectionID);

    QPointer<DatabaseTabModel> model_;
    QPointer<UIState> ui_;
    ShortcutStore& shortcuts_;
    QPointer<EditorSession> session_;
    QStackedLayout* phases_ = nullptr;
    ConnectingView* connecting_ = nullptr;
    FailureView* failure_ = nullptr;
    QWidget* ready_ = nullptr;
    QVBoxLayout* readyColumn_ = nullptr;
    StatusBadges* badges_ = nullptr;
    QWidget* modeView_ = nullptr;
    ConnectionPrompts* prompts_ = nullptr;
    bool startedUp_ = false;
};

// The right-hand side of a database tab: the strip of documents opened from cell values, a
// divider, then the active document's editor or, with no document active, the database content.
// Only the database content is built while it shows, so its prompts wait while a document is
// in front.
class DatabaseDetailView : public QWidget {
    Q_OBJECT
public:
    // The document strip and the editor pane come from the shared document view slots; until
    // start-up fills them the strip's place stays empty and the content always shows (a document
    // opened meanwhile waits in the session).
    DatabaseDetailView(DatabaseTabModel& model, UIState& ui, QWidget* parent = nullptr);
    // With the shortcut store given (tests); the other takes the shared one.
    DatabaseDetailView(DatabaseTabModel& model, UIState& ui, ShortcutStore& shortcuts, QWidget* parent = nullptr);

    // The strip's title and symbol: the connection's display name and its kind's symbol
    // (postgres for a kind text that names none).
    QString browserTitle() const;
    QString browserSymbol() const;

    QWidget* documentStrip() const { return strip_; }
    // Exactly one of the two is there.
    QWidget* editorPane() const { return documents_.pane(); }
    DatabaseContentView* content() const { return content_; }

    EditorSession* editorSession() const { return documents_.session(); }
    // Builds the editor pane or the content, as the session's active document says.
    void placeBody();

private:
    QPointer<DatabaseTabModel> model_;
    QPointer<UIState> ui_;
    ShortcutStore& shortcuts_;
    ConnectionDocumentPane documents_;
    QVBoxLayout* column_ = nullptr;
    QWidget* strip_ = nullptr;
    DatabaseContentView* content_ = nullptr;
};
