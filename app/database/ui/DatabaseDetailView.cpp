#include "database/ui/DatabaseDetailView.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/ui/grid/BrowsePager.h"
#include "database/ui/ConnectionBanners.h"
#include "database/ui/DetailModePicker.h"
#include "database/ui/PaneStyle.h"
#include "database/ui/QueryHistoryView.h"
#include "database/ui/QueryResultsFrame.h"
#include "database/ui/StatusBadges.h"
// The structure tab keeps its sheets in guarded pointers, which need the sheets complete.
#include "database/ui/structure/ColumnSheets.h"
#include "database/ui/structure/DDLConfirmSheet.h"
#include "database/ui/structure/IndexForeignKeySheets.h"
#include "database/ui/structure/StructureTab.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/Connection.h"
#include "shell/ShortcutStore.h"
#include "shell/UIState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

DatabaseContentView::DatabaseContentView(DatabaseTabModel& model, UIState* ui, ShortcutStore& shortcuts,
                                         EditorSession* session, QWidget* parent)
    : QWidget(parent), model_(&model), ui_(ui), shortcuts_(shortcuts), session_(session) {
    setObjectName(QStringLiteral("databaseContent"));
    phases_ = new QStackedLayout(this);
    connecting_ = new ConnectingView(model);
    failure_ = new FailureView(model, ui);
    ready_ = new QWidget;
    ready_->setObjectName(QStringLiteral("readyLayout"));
    phases_->addWidget(connecting_);
    phases_->addWidget(failure_);
    phases_->addWidget(ready_);
    prompts_ = new ConnectionPrompts(model, this);

    connect(&model.connectionState(), &DatabaseConnectionState::phaseChanged, this, &DatabaseContentView::showPhase);
    connect(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange, this,
            [this](const QUuid& connectionID, const QString&) { remoteDidChange(connectionID); });
    showPhase();
}

void DatabaseContentView::retire() {
    // The prompts close now; the view itself may be in the middle of handling the click that
    // opened the document, so it goes once that has returned.
    delete prompts_;
    prompts_ = nullptr;
    hide();
    deleteLater();
}

void DatabaseContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (startedUp_) return;
    startedUp_ = true;
    // The start-up task: posted, so the view is on screen first. The model ignores it while a
    // session exists or an attempt is under way.
    QTimer::singleShot(0, this, [this] {
        if (model_) model_->connectIfNeeded();
    });
}

void DatabaseContentView::remoteDidChange(const QUuid& connectionID) {
    if (!model_ || !model_->connection() || connectionID.isNull()) return;
    // The model decides whether anything reloads (the content mode with a table, nothing
    // running, applying or staged).
    if (connectionID == model_->connection()->id()) model_->browser().refreshContent();
}

void DatabaseContentView::showPhase() {
    if (!model_) return;
    switch (model_->connectionState().phase().kind) {
    case DatabaseTab::Phase::Kind::connecting:
        connecting_->tick();
        phases_->setCurrentWidget(connecting_);
        break;
    case DatabaseTab::Phase::Kind::failed:
        failure_->refresh();
        phases_->setCurrentWidget(failure_);
        break;
    case DatabaseTab::Phase::Kind::ready:
        buildReady();
        phases_->setCurrentWidget(ready_);
        break;
    }
}

void DatabaseContentView::buildReady() {
    if (readyColumn_) return;
    readyColumn_ = new QVBoxLayout(ready_);
    readyColumn_->setContentsMargins(0, 0, 0, 0);
    readyColumn_->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("detailHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    row->addWidget(new DetailModePicker(*model_));
    row->addStretch(1);
    badges_ = new StatusBadges(*model_, shortcuts_);
    row->addWidget(badges_);
    readyColumn_->addWidget(header);
    readyColumn_->addWidget(PaneStyle::divider());

    // Only a change loads: the first mode's data comes with the connect.
    connect(model_.data(), &DatabaseTabModel::modeChanged, this, &DatabaseContentView::modeChanged);
    placeModeView();
}

void DatabaseContentView::modeChanged() {
    if (!model_) return;
    placeModeView();
    if (model_->mode() == DatabaseTab::DetailMode::history)
        model_->queryMode().loadHistory();
    else
        model_->loadDetail();
}

void DatabaseContentView::placeModeView() {
    if (modeView_) {
        readyColumn_->removeWidget(modeView_);
        modeView_->hide();
        modeView_->deleteLater();
    }
    modeView_ = makeModeView();
    readyColumn_->addWidget(modeView_, 1);
    modeView_->show();
}

QWidget* DatabaseContentView::makeModeView() {
    switch (model_->mode()) {
    // The structure tab picks its own page: no table, columns loading, or the columns.
    case DatabaseTab::DetailMode::structure:
        return new StructureTab(*model_);
    case DatabaseTab::DetailMode::content: {
        auto* page = new BrowseTablePage(model_);
        page->setEditorSession(session_);
        return page;
    }
    case DatabaseTab::DetailMode::query: {
        // The editor over the run's results or messages, in the pane's own split.
        auto* pane = new QueryPane(*model_, nullptr, &shortcuts_);
        pane->setEditorSession(session_);
        return pane;
    }
    case DatabaseTab::DetailMode::history:
        break;
    }
    return new QueryHistoryView(*model_);
}

DatabaseDetailView::DatabaseDetailView(DatabaseTabModel& model, UIState& ui, QWidget* parent)
    : DatabaseDetailView(model, ui, ShortcutStore::shared(), parent) {}

DatabaseDetailView::DatabaseDetailView(DatabaseTabModel& model, UIState& ui, ShortcutStore& shortcuts, QWidget* parent)
    : QWidget(parent),
      model_(&model),
      ui_(&ui),
      shortcuts_(shortcuts),
      documents_(model.connection(), ui, this, [this] { placeBody(); }) {
    setObjectName(QStringLiteral("databaseDetail"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    strip_ = documents_.tabStrip(this, browserTitle(), browserSymbol());
    column_->addWidget(strip_);
    column_->addWidget(PaneStyle::divider());
    placeBody();
}

QString DatabaseDetailView::browserTitle() const {
    return model_ && model_->connection() ? model_->connection()->displayName() : QString();
}

QString DatabaseDetailView::browserSymbol() const {
    const Connection* connection = model_ ? model_->connection() : nullptr;
    return symbolName(connection ? connection->kind() : ConnectionKind::postgres);
}

void DatabaseDetailView::placeBody() {
    if (!model_) return;
    // The content goes with its prompts: they wait until the database is in front again.
    if (documents_.place(column_, content_)) return;
    if (!content_) {
        content_ = new DatabaseContentView(*model_, ui_, shortcuts_, documents_.session());
        column_->addWidget(content_, 1);
        content_->show();
    }
}

#include "moc_DatabaseDetailView.cpp"
