/*
 * Builds the widgets of one git tab and keeps them in step with the tab model. The constructor
 * creates the content pages once, and refresh picks one from the model's flags whenever a state
 * signal fires. Dialogs go round a loop: a request in the model changes, a present method opens or
 * takes down the matching dialog, and the dialog's finished handler empties the pointer here
 * before it writes back. That order matters, because the write can call the same present method
 * again, which must then find nothing to do.
 */
#include "scm/ui/GitRepositoryView.h"

#include "compare/ui/merge/MergeWindow.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitConflictCheck.h"
#include "scm/ui/GitChangesDiffPane.h"
#include "scm/ui/GitBlameSheet.h"
#include "scm/ui/GitBranchSheets.h"
#include "scm/ui/GitChangesList.h"
#include "scm/ui/GitCredentialsSheet.h"
#include "scm/ui/GitFileHistorySheet.h"
#include "scm/ui/GitHeaderBar.h"
#include "scm/ui/GitHistoryView.h"
#include "scm/ui/GitTagsSheet.h"
#include "scm/ui/GitToolSetupAlerts.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame* line(QWidget* parent) { return new Divider(Qt::Horizontal, parent); }

// Makes a label with no parent; it gets one when centredScreen adds it to a layout. The alignment
// is for text that wraps, whose lines would otherwise start at the left edge.
QLabel* text(const QString& t, const QFont& font, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(t);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    UiStyle::setTextColor(label, color);
    return label;
}

// A range from 0 to 0 puts QProgressBar in its indeterminate state, which suits pages that have no
// progress figure to show.
QProgressBar* spinner(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    return busy;
}

// A stack of items centred in all the space there is.
QWidget* centredScreen(QWidget* parent, const QList<QWidget*>& items) {
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    layout->setSpacing(8);
    layout->addStretch(1);
    for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return w;
}

}  // namespace

// Builds the widgets first, connects the model's signals next, and calls refresh and presentSheet
// last. Those last calls cover what the model already holds, since the signals report later
// changes. The model is used without a null check, so it must be valid.
GitRepositoryView::GitRepositoryView(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new GitHeaderBar(m_model, this);
    column->addWidget(m_header);
    column->addWidget(line(this));

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("gitErrorBanner"));
    // A child widget does not paint its palette's Window colour unless it fills its own
    // background, so the tint set below would not show without this.
    m_banner->setAutoFillBackground(true);
    QPalette bannerPalette = m_banner->palette();
    bannerPalette.setColor(QPalette::Window, UiStyle::withOpacity(UiStyle::red(), 0.08));
    m_banner->setPalette(bannerPalette);
    auto* banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(10, 5, 10, 5);
    banner->setSpacing(8);
    auto* warning = new QLabel(m_banner);
    warning->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, UiStyle::red(),
                                             devicePixelRatioF()));
    m_bannerText = new ElidedLabel(QString(), UiStyle::font(11), UiStyle::secondary(palette()), 2, m_banner);
    m_bannerClose = new QToolButton(m_banner);
    m_bannerClose->setAutoRaise(true);
    m_bannerClose->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 12, UiStyle::secondary(palette())));
    connect(m_bannerClose, &QToolButton::clicked, this, [this] { m_model->dismissActionError(); });
    banner->addWidget(warning);
    banner->addWidget(m_bannerText, 1);
    banner->addWidget(m_bannerClose);
    column->addWidget(m_banner);
    m_bannerLine = line(this);
    column->addWidget(m_bannerLine);

    m_content = new QStackedWidget(this);
    column->addWidget(m_content, 1);

    m_opening = centredScreen(m_content, {spinner(m_content), text(tr("Opening repository…"), UiStyle::font(12),
                                                                   UiStyle::secondary(palette()))});
    QLabel* patience = text(tr("This can take a while in a large repository. History and branches are ready now."),
                            UiStyle::font(11), UiStyle::tertiary(palette()));
    patience->setWordWrap(true);
    patience->setMaximumWidth(360);
    // The way past a long status read: switching the mode makes refresh show the history page,
    // which does not wait for the status.
    m_showHistory = new QPushButton(tr("Show History"), m_content);
    connect(m_showHistory, &QPushButton::clicked, this, [this] {
        if (m_model->mode() != GitTabModel::Mode::history) m_model->chooseMode(GitTabModel::Mode::history);
    });
    m_reading = centredScreen(m_content, {spinner(m_content),
                                          text(tr("Reading the working tree…"), UiStyle::font(12, QFont::Medium),
                                               UiStyle::secondary(palette())),
                                          patience, m_showHistory});
    auto* triangle = new QLabel(m_content);
    triangle->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle"), 28, UiStyle::orange(), devicePixelRatioF()));
    m_explanation = text(QString(), UiStyle::font(11.5), UiStyle::secondary(palette()));
    m_explanation->setObjectName(QStringLiteral("gitNotRepositoryExplanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setContentsMargins(40, 0, 40, 0);
    m_notRepo = centredScreen(m_content, {triangle,
                                          text(tr("Not a Git repository"), UiStyle::font(14, QFont::DemiBold),
                                               palette().color(QPalette::WindowText)),
                                          m_explanation});

    m_changesSplit = new QSplitter(Qt::Horizontal, m_content);
    m_changesSplit->setObjectName(QStringLiteral("gitChangesSplit"));
    m_changesSplit->setChildrenCollapsible(false);
    m_list = new GitChangesList(m_model, m_changesSplit);
    // The list can be dragged between 260 and 460 pixels. With stretch on index 1 alone, extra
    // window width goes to the diff: from 320 and 600, 100 more pixels leave the list at 320 and
    // bring the diff to 700.
    m_list->setMinimumWidth(260);
    m_list->setMaximumWidth(460);
    m_diffPane = new GitChangesDiffPane(m_model, m_changesSplit);
    m_diffPane->setMinimumWidth(400);
    m_changesSplit->addWidget(m_list);
    m_changesSplit->addWidget(m_diffPane);
    m_changesSplit->setStretchFactor(1, 1);
    m_changesSplit->setSizes({320, 600});

    m_historySplit = new GitHistoryView(m_model, m_content);

    for (QWidget* w : {m_opening, m_reading, m_notRepo, static_cast<QWidget*>(m_changesSplit),
                       static_cast<QWidget*>(m_historySplit)})
        m_content->addWidget(w);

    for (auto signal :
         {&GitTabModel::modeChanged, &GitTabModel::loadedChanged, &GitTabModel::headerReadyChanged,
          &GitTabModel::statusReadyChanged, &GitTabModel::notRepoChanged, &GitTabModel::actionErrorChanged})
        connect(m_model, signal, this, &GitRepositoryView::refresh);
    // Every change of the chosen file reads its diff; the first value is the model's own.
    connect(m_model, &GitTabModel::selectionChanged, this, [this] { m_model->loadSelectedDiff(); });
    connect(m_model, &GitTabModel::selectionStagedChanged, this, [this] { m_model->loadSelectedDiff(); });
    // Changes made outside the app (the command line, another program) show without a click,
    // and the window's refresh keys re-read the tree as the refresh button does.
    m_model->watchRepository();
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Refresh), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys act while the focus is in this view or one of its children, so a view elsewhere
        // in the window does not reload with it. A press during a load is dropped, not queued.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (!m_model->loading()) m_model->reload();
        });
    }
    connect(m_model, &GitTabModel::confirmDiscardChanged, this, &GitRepositoryView::presentDiscard);
    connect(m_model, &GitTabModel::confirmDeleteBranchChanged, this, [this] { presentDeleteBranch(false); });
    connect(m_model, &GitTabModel::confirmForceDeleteBranchChanged, this, [this] { presentDeleteBranch(true); });
    // The file opens in a merge window of its own, which may outlive this view; a saved merge
    // re-reads the tree, and a file that cannot be opened shows nothing. Git's index first tells
    // how each side ended and how the markers read, which the file alone cannot show.
    connect(m_list, &GitChangesList::resolveConflictsRequested, this,
            [this, model = QPointer<GitTabModel>(m_model)](const QString& location) {
                // The merge window can report back after this view and its model are gone, so the
                // callbacks passed on hold the location by value and the model through a QPointer,
                // and do not touch the view.
                const std::optional<QString> repository = m_model->repositoryPath();
                const auto opened = [model, location](const std::optional<MergeIndexSides>& sides) {
                    MergeWindow::open(
                        location,
                        [model](bool saved) {
                            // An unsaved merge or a deleted model needs no new read. The reload is
                            // posted so that it runs after this callback has returned, and it is
                            // dropped if the model dies first.
                            if (!saved || !model) return;
                            QTimer::singleShot(0, model, [model] {
                                if (model) model->reload();
                            });
                        },
                        sides);
                };
                // The added slash keeps a sibling folder from passing as the repository: with
                // /r/app, the file /r/app/src/a.c passes and mid(7) gives src/a.c, while
                // /r/app2/a.c fails. A file outside, or a tab with no path, goes to the merge
                // window without index sides.
                if (!repository || !location.startsWith(*repository + u'/')) return opened(std::nullopt);
                GitConflictCheck::indexSides(*repository, location.mid(repository->size() + 1), this, opened);
            });
    connect(m_model, &GitTabModel::showCredentialsChanged, this, [this] { presentSheet(Sheet::credentials); });
    connect(m_model, &GitTabModel::showNewBranchChanged, this, [this] { presentSheet(Sheet::newBranch); });
    connect(&m_model->history(), &GitHistoryReads::fileHistoryPathChanged, this,
            [this] { presentSheet(Sheet::fileHistory); });
    connect(&m_model->history(), &GitHistoryReads::blamePathChanged, this, [this] { presentSheet(Sheet::blame); });
    connect(&m_model->tags(), &GitTags::showTagsChanged, this, [this] { presentSheet(Sheet::tags); });
    refresh();
    // Opens the sheets whose flags were set before the connections existed. The cast relies on the
    // Sheet values running from 0 without gaps and on sheetCount matching them.
    for (int i = 0; i < sheetCount; ++i) presentSheet(Sheet(i));
}

// Brings one sheet in line with its flag. The flag is read here, not passed in, so a repeated call
// does no harm: it returns at once when the dialog's presence already agrees with the flag.
void GitRepositoryView::presentSheet(Sheet which) {
    GitHistoryReads& history = m_model->history();
    bool wanted = false;
    switch (which) {
    case Sheet::credentials:
        wanted = m_model->showCredentials();
        break;
    case Sheet::newBranch:
        wanted = m_model->showNewBranch();
        break;
    case Sheet::fileHistory:
        wanted = history.fileHistoryPath().has_value();
        break;
    case Sheet::blame:
        wanted = history.blamePath().has_value();
        break;
    case Sheet::tags:
        wanted = m_model->tags().showTags();
        break;
    }
    QPointer<QDialog>& slot = m_sheets[int(which)];
    // Wanted and open, or unwanted and absent, need nothing. A path that changes from one file to
    // another still counts as set, so fileHistory and blame keep the dialog they have.
    if (wanted == bool(slot)) return;
    if (!wanted) {
        // Taken down by the model: nothing to write back.
        QDialog* old = slot;
        // The slot is emptied and the connection cut before close, because close emits finished
        // and the handler would write the flag back. deleteLater keeps the dialog alive until
        // control returns to the event loop, as this may run from a signal of one of its own
        // children.
        slot = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setWindowModality(Qt::WindowModal);
    auto* stack = new QVBoxLayout(dialog);
    // Indexed by the Sheet value, so the names must stay in the order of that enum; a new sheet
    // needs an entry here as well as a case in each switch.
    static const char* const names[] = {"gitCredentialsSheet", "gitNewBranchSheet", "gitFileHistorySheet",
                                        "gitBlameSheet", "gitTagsSheet"};
    dialog->setObjectName(QString::fromLatin1(names[int(which)]));
    switch (which) {
    case Sheet::credentials:
    case Sheet::newBranch:
        stack->setContentsMargins(16, 16, 16, 16);
        stack->setSpacing(12);
        stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        dialog->setFixedWidth(which == Sheet::credentials ? 400 : 360);
        break;
    case Sheet::fileHistory:
    case Sheet::blame:
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        dialog->setMinimumSize(780, 440);
        dialog->resize(920, 560);
        stack->addWidget(which == Sheet::fileHistory ? static_cast<QWidget*>(new GitFileHistorySheet(m_model, dialog))
                                                     : new GitBlameSheet(m_model, dialog));
        break;
    case Sheet::tags:
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        dialog->setMinimumSize(520, 380);
        dialog->resize(560, 440);
        stack->addWidget(new GitTagsSheet(m_model, dialog));
        break;
    }
    // The forms close their sheet through its own finish, so every way out writes the flag back.
    if (which == Sheet::credentials) {
        auto* form = new GitCredentialsSheet(m_model, dialog);
        stack->addWidget(form);
        connect(form, &GitCredentialsSheet::cancelled, dialog, &QDialog::reject);
        connect(form, &GitCredentialsSheet::saved, dialog, &QDialog::accept);
    } else if (which == Sheet::newBranch) {
        auto* form = new GitNewBranchSheet(m_model, dialog);
        stack->addWidget(form);
        connect(form, &GitNewBranchSheet::cancelled, dialog, &QDialog::reject);
        connect(form, &GitNewBranchSheet::created, dialog, &QDialog::accept);
    }
    // Stored before open, so that a flag signal during opening finds the slot filled and does not
    // build a second dialog.
    slot = dialog;
    // However it closes, the sheet is over and its flag goes back.
    connect(dialog, &QDialog::finished, this, [this, which, dialog] {
        // Looked up again from the captured value, because the slot reference is a local of
        // presentSheet. The comparison keeps a late signal from emptying a slot that already holds
        // a newer dialog.
        QPointer<QDialog>& current = m_sheets[int(which)];
        if (current == dialog) current = nullptr;
        dialog->deleteLater();
        switch (which) {
        case Sheet::credentials:
            m_model->dismissCredentials();
            break;
        case Sheet::newBranch:
            m_model->dismissNewBranch();
            break;
        case Sheet::fileHistory:
            m_model->history().setFileHistoryPath(std::nullopt);
            break;
        case Sheet::blame:
            m_model->history().setBlamePath(std::nullopt);
            // The lines go along with the path, so that they do not stay in the model after the
            // sheet that showed them has closed.
            m_model->history().setBlameLines({});
            break;
        case Sheet::tags:
            m_model->tags().setShowTags(false);
            break;
        }
    });
    // open returns at once, unlike exec, so the outcome is dealt with in the finished handler
    // above.
    dialog->open();
}

QWidget* GitRepositoryView::header() const { return m_header; }
QToolButton* GitRepositoryView::moreActionsButton() const { return m_header->moreActionsButton(); }
QMenu* GitRepositoryView::moreActionsMenu() const { return m_header->moreActionsMenu(); }

// Works out the state from the page on display, not from the model, so it tells what refresh last
// chose. The changes split is the fallback, so a page added to the stack needs its own test here.
GitRepositoryView::Content GitRepositoryView::content() const {
    QWidget* shown = m_content->currentWidget();
    if (shown == m_opening) return Content::opening;
    if (shown == m_reading) return Content::reading;
    if (shown == m_notRepo) return Content::notRepository;
    return shown == m_historySplit ? Content::history : Content::changes;
}

void GitRepositoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A tab can be hidden and shown many times; the flag lets just the first show start the read.
    if (m_opened) return;
    m_opened = true;
    // Posted, so the first frame shows before the model starts reading.
    QTimer::singleShot(0, this, [this] { m_model->openIfNeeded(); });
}

// notRepo is tested first, so it wins over the other flags. After that, history does not wait for
// the status but changes does: with the header ready and the status not, changes mode shows the
// reading page and history mode the history page. With none of these flags set, the opening page
// shows.
void GitRepositoryView::refresh() {
    const bool history = m_model->mode() == GitTabModel::Mode::history;
    QWidget* shown = m_opening;
    if (m_model->notRepo()) {
        const std::optional<QString> path = m_model->repositoryPath();
        const QString folder = path ? QDir::cleanPath(QDir(*path).absolutePath()) : tr("This folder");
        m_explanation->setText(folder + tr(" isn’t a Git working tree, or git can’t read it. Under the sandbox, grant "
                                           "the folder in Settings → Permissions."));
        shown = m_notRepo;
    } else if (m_model->loaded() || m_model->headerReady()) {
        shown = history ? m_historySplit : m_model->statusReady() ? static_cast<QWidget*>(m_changesSplit) : m_reading;
    }
    m_content->setCurrentWidget(shown);
    // An error alone does not raise the banner: outside history mode it stays hidden, though its
    // text is still kept up to date.
    const bool bannerShown = history && m_model->actionError().has_value();
    m_banner->setVisible(bannerShown);
    m_bannerLine->setVisible(bannerShown);
    m_bannerText->setText(m_model->actionError().value_or(QString()));
}

// Brings the discard question in line with the model's request. Requests are told apart by id, so
// a new request for the same file replaces the box, while a repeated signal for the current one
// leaves it alone.
void GitRepositoryView::presentDiscard() {
    const std::optional<GitTabModel::ConfirmDiscard>& request = m_model->confirmDiscard();
    if (m_discardBox) {
        // The question on screen is for this very request: nothing to do.
        if (request && m_discardBox->property("requestId").toUuid() == request->id) return;
        QMessageBox* old = m_discardBox;
        // Cut off before close: the old box's finished signal would otherwise dismiss the question
        // in the model, which by now may hold the next request.
        m_discardBox = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!request) return;
    // request refers to the model's own value, which the dismissal in the handler may reset. The
    // copy lets the handler discard exactly what the message described.
    const GitTabModel::ConfirmDiscard value = *request;
    QString message;
    if (const auto* entry = std::get_if<GitEngine::StatusEntry>(&value.kind)) {
        QString path = entry->path;
        // A path ending in a slash would have an empty last section. With the slash cut,
        // src/build/ becomes src/build and the message names build.
        if (path.endsWith(u'/')) path.chop(1);
        message = tr("Discard your changes to ") + path.section(u'/', -1) + tr("? This can't be undone.");
    } else {
        message = tr("Discard every uncommitted change and remove untracked files? This can't be undone.");
    }
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Discard changes?"), message, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setProperty("requestId", value.id);
    QPushButton* discard = box->addButton(tr("Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("gitDiscardConfirm"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    m_discardBox = box;
    // However it closes, the question is over; only "Discard" discards, and only what was asked.
    connect(box, &QMessageBox::finished, this, [this, box, discard, value] {
        // The click is read first, then the question is dismissed, and the discard comes last, so
        // the question is settled before the work starts.
        const bool confirmed = box->clickedButton() == discard;
        if (m_discardBox == box) m_discardBox = nullptr;
        box->deleteLater();
        m_model->dismissDiscardQuestion();
        if (confirmed) m_model->discard(value);
    });
    box->open();
}

// Serves two separate questions, one per value of force, each with its own request in the model
// and its own box here, so settling one leaves the other's box alone. The branch name serves as
// the id: a repeated signal for the same branch keeps the box, another branch replaces it.
void GitRepositoryView::presentDeleteBranch(bool force) {
    const std::optional<QString>& request =
        force ? m_model->confirmForceDeleteBranch() : m_model->confirmDeleteBranch();
    QPointer<QMessageBox>& slot = force ? m_forceDeleteBox : m_deleteBox;
    if (slot) {
        if (request && slot->property("branch").toString() == *request) return;
        QMessageBox* old = slot;
        slot = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!request) return;
    const QString name = *request;
    // Filled in by the call below through its address; the handler compares the clicked button
    // with it to tell a confirmation from a cancel.
    QPushButton* confirm = nullptr;
    QMessageBox* box =
        force ? GitBranchDeletion::forceDeleteQuestion(name, GitHeaderBar::currentBranch(*m_model), this, &confirm)
              : GitBranchDeletion::deleteQuestion(name, this, &confirm);
    box->setProperty("branch", name);
    slot = box;
    // However it closes, the question is over; only its destructive button deletes.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, name, force] {
        const bool confirmed = box->clickedButton() == confirm;
        // Chosen again from the captured force, since slot is a local. The name is captured as a
        // copy too, so it outlasts the dismissal that comes before the deletion.
        QPointer<QMessageBox>& current = force ? m_forceDeleteBox : m_deleteBox;
        if (current == box) current = nullptr;
        box->deleteLater();
        if (force) {
            m_model->dismissForceDeleteBranchQuestion();
            if (confirmed) m_model->forceDeleteBranch(name);
        } else {
            m_model->dismissDeleteBranchQuestion();
            if (confirmed) m_model->requestDeleteBranch(name, false);
        }
    });
    box->open();
}

#include "moc_GitRepositoryView.cpp"
