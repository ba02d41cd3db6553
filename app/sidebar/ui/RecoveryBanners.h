#pragma once

#include "editor/document/EditorDraftSummary.h"
#include "library/StoreRecovery.h"
#include "sidebar/ui/StatusWatches.h"

#include <QFrame>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class Connection;
class ConnectionListView;
class DocumentBackend;
class EditorSessionModel;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class StatusIndicator;
class UIState;

// What the drafts banner needs of the documents area, which installs it at start-up. Until
// then the answers are honest: no stored drafts, no document source, nothing opened.
// Start-up seam: installed by the launch sequence (window/LaunchSequence.cpp).
class DraftServices {
public:
    virtual ~DraftServices() = default;
    // Every stored draft, newest first. A future: the list is read from disk off the GUI thread,
    // after the removals asked for before it.
    virtual QFuture<QList<EditorDraftSummary>> drafts() = 0;
    virtual void remove(const DocumentIdentity& identity) = 0;
    // Where the document lives, for a person.
    virtual QString locationDescription(const DocumentIdentity& identity) = 0;
    // Equal for the drafts of one document.
    virtual QString draftKey(const DocumentIdentity& identity) = 0;
    // The document source of a remote file on the connection; none when it cannot be made.
    virtual std::shared_ptr<DocumentBackend> makeRemoteDocumentBackend(Connection& connection, const QString& path) = 0;
    // Opens the source in the editor session at the index (-1: after the others).
    virtual void open(EditorSessionModel& session, std::shared_ptr<DocumentBackend> source, int index) = 0;
    virtual void openLocalFile(EditorSessionModel& session, const QUrl& file) = 0;

    // The installed services; the honest stand-ins while none is.
    static std::shared_ptr<DraftServices> shared();
    // None puts the stand-ins back.
    static void install(std::shared_ptr<DraftServices> services);
};

// The honest answers; an implementation derives from it and overrides what it supplies.
class DraftServiceStandIns : public DraftServices {
public:
    QFuture<QList<EditorDraftSummary>> drafts() override;
    void remove(const DocumentIdentity& identity) override;
    QString locationDescription(const DocumentIdentity& identity) override;
    QString draftKey(const DocumentIdentity& identity) override;
    std::shared_ptr<DocumentBackend> makeRemoteDocumentBackend(Connection& connection, const QString& path) override;
    void open(EditorSessionModel& session, std::shared_ptr<DocumentBackend> source, int index) override;
    void openLocalFile(EditorSessionModel& session, const QUrl& file) override;
};

// The banner shown while the library store was set aside or cannot be saved this run.
class StoreRecoveryBanner : public QFrame {
    Q_OBJECT
public:
    explicit StoreRecoveryBanner(UIState* ui, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    // None when nothing was moved.
    QPushButton* showButton() const { return show_; }
    QPushButton* closeButton() const { return close_; }

    // The texts for the start-up's record, a library opened read-only included.
    static QString titleFor(const OrvelStore::StoreRecovery& recovery);
    static QString detailFor(const OrvelStore::StoreRecovery& recovery);
    static QString titleFor(bool isEphemeral);
    static QString detailFor(bool isEphemeral, const std::optional<QUrl>& quarantinedURL, const QString& reason,
                             OrvelStore::StoreRecovery::Cause cause = OrvelStore::StoreRecovery::Cause::other);

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* close_ = nullptr;
};

class DraftsPopover;

// The banner shown while drafts from an earlier run wait, with "Review…" opening their popover.
class DraftsBanner : public QFrame {
    Q_OBJECT
public:
    explicit DraftsBanner(ConnectionListView& view, QWidget* parent = nullptr);

    static QString titleFor(qsizetype count);

    QLabel* titleLabel() const { return title_; }
    QPushButton* reviewButton() const { return review_; }
    QPushButton* closeButton() const { return close_; }
    // Opens the popover under "Review…" (the one already open stays), or above it where the
    // screen ends below; always inside the screen.
    DraftsPopover* showDrafts();

private:
    ConnectionListView& view_;
    QLabel* title_ = nullptr;
    QPushButton* review_ = nullptr;
    QPushButton* close_ = nullptr;
};

// The drafts, each with Open and Discard. It belongs to the list view, so it outlives the
// banner being drawn again when the list of drafts changes.
class DraftsPopover : public QFrame {
    Q_OBJECT
public:
    explicit DraftsPopover(ConnectionListView& view);

    // The view's popover, made on the first Review…; none before.
    static DraftsPopover* of(ConnectionListView& view);

    struct Row {
        EditorDraftSummary draft;
        QLabel* name = nullptr;
        QLabel* detail = nullptr;
        QPushButton* open = nullptr;
        QPushButton* discard = nullptr;
        bool hasDivider = false;
    };
    const QList<Row>& rows() const { return rows_; }

    static QString nameOf(const DocumentIdentity& identity);
    bool canOpen(const EditorDraftSummary& draft) const;
    void openDraft(const EditorDraftSummary& draft);
    // Asks "Discard this draft?"; Discard removes it and reloads the list, Keep changes nothing.
    void askDiscard(const EditorDraftSummary& draft);
    const std::optional<EditorDraftSummary>& draftToDiscard() const { return draftToDiscard_; }

private:
    void rebuild();
    Connection* connectionOf(const EditorDraftSummary& draft) const;

    ConnectionListView& view_;
    std::shared_ptr<DraftServices> services_;
    // The rows, in a scroll area: many drafts never make the list taller than the screen.
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QList<Row> rows_;
    std::optional<EditorDraftSummary> draftToDiscard_;
};

// The footer's content: how many listed connections are live or troubled (or the total when
// none is), that the library is local only, and the New Connection shortcut.
class StatusFooter : public QWidget {
    Q_OBJECT
public:
    explicit StatusFooter(ConnectionListView& view, QWidget* parent = nullptr);

    struct Counts {
        int connected = 0;
        int connecting = 0;
        int attention = 0;
        int total = 0;
    };
    static Counts count(const QList<Connection*>& connections);

    // The texts shown now, left to right.
    QStringList texts() const;

private:
    void refresh();

    ConnectionListView& view_;
    StatusIndicator* connected_ = nullptr;
    StatusIndicator* connecting_ = nullptr;
    StatusIndicator* attention_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* localOnly_ = nullptr;
    QLabel* hint_ = nullptr;
    StatusWatches watches_;
};
