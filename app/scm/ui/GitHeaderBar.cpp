/*
 * Builds the toolbar row of a git tab once and then keeps it in step with the tab model. Control
 * runs in a loop: a click calls an operation on the model, the model's signals call update() or
 * rebuildBranchMenu(), and those read the current values afresh. The click handlers therefore
 * never touch a label or a count themselves. folderText_ keeps the uncut path, from which
 * updateFolder() makes the shortened one at each new width. The branch menu is one object refilled
 * in place, while the more-actions menu is made for each opening and deleted when it closes.
 */
#include "scm/ui/GitHeaderBar.h"

#include "library/records/Connection.h"
#include "scm/GitTabModel.h"
#include "scm/GitToolSetup.h"
#include "scm/ui/GitToolSetupAlerts.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <tuple>

namespace {

// The buttons and menu entries take their icons from here and so share the size 14; only the icon
// before the title is drawn apart, at 16.
QIcon symbol(const char* name, const QColor& color) {
    return SymbolCatalog::icon(QString::fromLatin1(name), 14, color);
}

// A name shown as it is: an ampersand in a branch name is no shortcut marker.
QString shown(QString name) { return name.replace(u'&', QStringLiteral("&&")); }

// The parent owns the button, but the caller still has to put it in a layout and connect it.
QToolButton* syncButton(const QString& text, const char* icon, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setIcon(symbol(icon, parent->palette().color(QPalette::ButtonText)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFont(UiStyle::font(11.5));
    return b;
}

}  // namespace

GitHeaderBar::GitHeaderBar(GitTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("gitHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("gitHeaderIcon"));
    icon->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("arrow.triangle.branch"), 16, UiStyle::orange(), devicePixelRatioF()));
    row->addWidget(icon);

    auto* titleBlock = new QWidget(this);
    auto* column = new QVBoxLayout(titleBlock);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    // No parent is passed here: adding the label to the layout of titleBlock hands it over to that
    // widget.
    title_ = UiStyle::plainLabel(QString());
    title_->setFont(UiStyle::font(13, QFont::DemiBold));
    folder_ = UiStyle::plainLabel(QString());
    folder_->setFont(UiStyle::font(10.5));
    UiStyle::setTextColor(folder_, UiStyle::secondary(palette()));
    folder_->setMinimumWidth(40);
    // With the width hint ignored, a long path cannot push the controls out of the row; the label
    // takes the width that is left, down to the 40 pixels set above.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(title_);
    column->addWidget(folder_);
    row->addWidget(titleBlock, 1);

    // One parent for everything that needs a repository, so update() can show or hide it in a
    // single call. Refresh and the busy indicator are children of the bar itself and stay outside
    // this rule.
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("gitHeaderControls"));
    auto* group = new QHBoxLayout(controls_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(10);

    // The mode switch: one checkable button per mode, exactly one checked.
    auto* modes = new QWidget(controls_);
    auto* modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    auto* exclusive = new QButtonGroup(modes);
    exclusive->setExclusive(true);
    // The first tuple member is the address of the field, so the loop can both create the button
    // and store it in changesMode_ or historyMode_.
    for (auto [button, text, mode] : {std::tuple{&changesMode_, tr("Changes"), GitTabModel::Mode::changes},
                                      std::tuple{&historyMode_, tr("History"), GitTabModel::Mode::history}}) {
        *button = new QToolButton(modes);
        (*button)->setText(text);
        (*button)->setCheckable(true);
        exclusive->addButton(*button);
        modeRow->addWidget(*button);
        // clicked comes from the person only, not from setChecked(), so update() can set the
        // buttons without starting a mode change. The mode is copied by an init capture because a
        // structured binding cannot be captured by name in C++17. A click on the button already
        // checked also arrives here, and the comparison drops it.
        connect(*button, &QToolButton::clicked, this, [this, mode = mode] {
            if (model_->mode() != mode) model_->chooseMode(mode);
        });
    }
    group->addWidget(modes);

    branch_ = new QToolButton(controls_);
    branch_->setObjectName(QStringLiteral("gitBranchMenu"));
    branch_->setAutoRaise(true);
    branch_->setPopupMode(QToolButton::InstantPopup);
    branch_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    branch_->setFont(UiStyle::font(11.5));
    branch_->setIcon(symbol("point.3.filled.connected.trianglepath.dotted", palette().color(QPalette::ButtonText)));
    // setMenu() takes no ownership, so the button is made the menu's parent. The same menu object
    // stays for the life of the bar; rebuildBranchMenu() only changes its contents.
    branchMenu_ = new QMenu(branch_);
    branch_->setMenu(branchMenu_);
    group->addWidget(branch_);

    untracked_ = new QCheckBox(tr("Untracked"), controls_);
    untracked_->setFont(UiStyle::font(11));
    UiStyle::setTextColor(untracked_, UiStyle::secondary(palette()));
    // Unlike clicked, toggled also fires when update() calls setChecked(). The model then already
    // holds that value, so the comparison stops the echo.
    connect(untracked_, &QCheckBox::toggled, this, [this](bool on) {
        if (model_->showUntracked() != on) model_->chooseShowUntracked(on);
    });
    group->addWidget(untracked_);

    sync_ = new QWidget(controls_);
    sync_->setObjectName(QStringLiteral("gitSyncGroup"));
    auto* syncRow = new QHBoxLayout(sync_);
    syncRow->setContentsMargins(0, 0, 0, 0);
    syncRow->setSpacing(4);
    fetch_ = syncButton(tr("Fetch"), "arrow.down.circle", sync_);
    fetch_->setToolTip(tr("Fetch from origin (updates remote refs, changes nothing local)"));
    pull_ = syncButton(tr("Pull"), "arrow.down", sync_);
    push_ = syncButton(tr("Push"), "arrow.up", sync_);
    for (QToolButton* b : {fetch_, pull_, push_}) syncRow->addWidget(b);
    connect(fetch_, &QToolButton::clicked, this, [this] { model_->fetch(true); });
    // The first argument gives the direction: false for Pull, true for Push.
    connect(pull_, &QToolButton::clicked, this, [this] { model_->pullOrPush(false, true); });
    connect(push_, &QToolButton::clicked, this, [this] { model_->pullOrPush(true, true); });
    group->addWidget(sync_);

    more_ = new QToolButton(controls_);
    more_->setObjectName(QStringLiteral("gitMoreActions"));
    more_->setAutoRaise(true);
    more_->setIcon(symbol("ellipsis.circle", palette().color(QPalette::ButtonText)));
    more_->setToolTip(tr("More actions"));
    connect(more_, &QToolButton::clicked, this, &GitHeaderBar::showMoreActions);
    group->addWidget(more_);
    row->addWidget(controls_);

    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("gitRefresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIcon(symbol("arrow.clockwise", palette().color(QPalette::ButtonText)));
    refresh_->setToolTip(tr("Re-read the working tree"));
    connect(refresh_, &QToolButton::clicked, this, [this] { model_->reload(); });
    row->addWidget(refresh_);

    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("gitBusy"));
    // An equal minimum and maximum of 0 makes Qt show an endless animation instead of a
    // percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(32, 8);
    row->addWidget(busy_);

    // The braced list needs a single element type, so only signals with the same signature fit in
    // it. One that carries an argument needs a connect() of its own.
    for (auto signal :
         {&GitTabModel::modeChanged, &GitTabModel::loadingChanged, &GitTabModel::loadedChanged,
          &GitTabModel::headerReadyChanged, &GitTabModel::notRepoChanged, &GitTabModel::showUntrackedChanged,
          &GitTabModel::entriesChanged, &GitTabModel::syncingChanged, &GitTabModel::upstreamChanged,
          &GitTabModel::aheadChanged, &GitTabModel::behindChanged, &GitTabModel::branchChanged})
        connect(model_, signal, this, &GitHeaderBar::update);
    connect(model_, &GitTabModel::branchChanged, this, &GitHeaderBar::rebuildBranchMenu);
    connect(model_, &GitTabModel::branchNamesChanged, this, &GitHeaderBar::rebuildBranchMenu);
    // The title is the connection's name, which changes without any signal from the model, so the
    // connection is watched too. A model without one leaves the title empty.
    if (Connection* c = model_->connection()) {
        connect(c, &Connection::nameChanged, this, &GitHeaderBar::update);
        connect(c, &Connection::fieldsJSONChanged, this, &GitHeaderBar::update);
    }
    // The signals report later changes only, so the first state has to be read by hand.
    rebuildBranchMenu();
    update();
}

// An empty result means no current branch: update() then shows a dash, and rebuildBranchMenu()
// ticks no entry. With the branch "(detached)" and the names "main" and "dev" the result is empty;
// if "(detached)" is itself among the names, it is returned like any other.
QString GitHeaderBar::currentBranch(const GitTabModel& model) {
    const QString& branch = model.branch();
    if (branch == QLatin1String("(detached)") && !model.branchNames().contains(branch)) return QString();
    return branch;
}

// Hides QWidget::update(): inside this class the name means reading the model again, not asking
// for a repaint. It can run at any time and in any number, as it only copies values from the model
// into the widgets.
void GitHeaderBar::update() {
    const Connection* connection = model_->connection();
    title_->setText(connection ? connection->name() : QString());
    const std::optional<QString> path = model_->repositoryPath();
    // A relative path is made absolute and its dots are resolved, so "/work/app/../lib" is shown
    // as "/work/lib". Without a path the text is empty.
    folderText_ = path ? QDir::cleanPath(QDir(*path).absolutePath()) : QString();
    updateFolder();

    // No controls for a folder that is not a repository; otherwise as soon as the
    // branches were read.
    const bool controlsShown = !model_->notRepo() && (model_->loaded() || model_->headerReady());
    controls_->setVisible(controlsShown);
    const bool changes = model_->mode() == GitTabModel::Mode::changes;
    // The order of these two calls does not matter. On a switch to history, the exclusive group
    // ignores unchecking the button that is checked, and checking the other one then unchecks it.
    changesMode_->setChecked(changes);
    historyMode_->setChecked(!changes);
    const QString branch = currentBranch(*model_);
    branch_->setText(branch.isEmpty() ? QStringLiteral("\u2014") : shown(branch));
    // The box appears only where it has something to act on: in the changes mode and with at least
    // one untracked file.
    untracked_->setVisible(changes && model_->untrackedCount() > 0);
    untracked_->setChecked(model_->showUntracked());

    // Disabling the group disables Fetch, Pull and Push together, so no second one can be clicked
    // while one runs.
    sync_->setEnabled(!model_->syncing());
    const QString upstream = model_->upstream();
    const qint64 behind = model_->behind();
    const qint64 ahead = model_->ahead();
    // A count below 1 is left off the button: 0 gives "Pull", 3 gives "Pull 3". The tooltip names
    // the count even at 0 once there is an upstream, as in "Pull from origin/main (0 behind)".
    pull_->setText(behind < 1 ? tr("Pull") : tr("Pull ") + QString::number(behind));
    push_->setText(ahead < 1 ? tr("Push") : tr("Push ") + QString::number(ahead));
    pull_->setToolTip(upstream.isEmpty()
                          ? tr("Pull from origin")
                          : tr("Pull from ") + upstream + u" (" + QString::number(behind) + tr(" behind)"));
    push_->setToolTip(upstream.isEmpty() ? tr("Push to origin")
                                         : tr("Push to ") + upstream + u" (" + QString::number(ahead) + tr(" ahead)"));

    // Only loading blocks a refresh, while the indicator also runs during a fetch, pull or push.
    refresh_->setEnabled(!model_->loading());
    busy_->setVisible(model_->loading() || model_->syncing());
}

void GitHeaderBar::updateFolder() {
    folder_->setToolTip(folderText_);
    // The 40 matches the label's minimum width, so the text is never cut for less room than that.
    // The tooltip always has the whole path.
    folder_->setText(folder_->fontMetrics().elidedText(folderText_, Qt::ElideMiddle, qMax(folder_->width(), 40)));
}

// The cut depends on the width, so it is made again from folderText_; starting from the label's
// shortened text could never bring the lost part back when the bar grows.
void GitHeaderBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateFolder();
}

void GitHeaderBar::rebuildBranchMenu() {
    branchMenu_->clear();
    // clear() removes the entries but leaves the submenus, which are children of the menu, so
    // without this line every rebuild would leave two more behind. Deferred deletion lets a
    // submenu outlive the signal of its own action, should that be what led here.
    for (QMenu* sub : branchMenu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    const QString current = currentBranch(*model_);
    const QStringList names = model_->branchNames();
    const QColor ink = palette().color(QPalette::WindowText);
    for (const QString& name : names) {
        // Only the entry's text has its ampersands doubled. The handlers capture the raw name, so
        // a branch "a&b" reaches the model as "a&b".
        QAction* entry = branchMenu_->addAction(shown(name));
        if (name == current) entry->setIcon(symbol("checkmark", ink));
        // The current branch too: the model knows there is nothing to do.
        connect(entry, &QAction::triggered, this, [this, name] { model_->checkout(name); });
    }
    branchMenu_->addSeparator();
    QAction* create = branchMenu_->addAction(tr("New Branch…"));
    create->setObjectName(QStringLiteral("gitNewBranch"));
    connect(create, &QAction::triggered, this, [this] { model_->askForNewBranch(); });
    QStringList others;
    for (const QString& name : names)
        if (name != current) others << name;
    // Merging and deleting need a branch other than the current one. With only "main" checked out
    // the menu ends here; with "main" and "dev" both submenus list "dev" alone.
    if (others.isEmpty()) return;
    QMenu* merge = branchMenu_->addMenu(tr("Merge Into ") + shown(current));
    merge->setObjectName(QStringLiteral("gitMergeInto"));
    QMenu* remove = branchMenu_->addMenu(tr("Delete Branch"));
    remove->setObjectName(QStringLiteral("gitDeleteBranch"));
    for (const QString& name : others) {
        connect(merge->addAction(shown(name)), &QAction::triggered, this,
                [this, name] { model_->mergeFastForward(name); });
        QAction* doomed = remove->addAction(shown(name));
        doomed->setProperty("destructive", true);
        connect(doomed, &QAction::triggered, this, [this, name] { model_->askToDeleteBranch(name); });
    }
}

// The entries depend on the mode and the repository at the moment of opening, hence a new menu
// each time. Closing deletes it, and the QPointer then turns null, so the first line meets either
// a menu that still exists or nothing.
void GitHeaderBar::showMoreActions() {
    if (moreMenu_) moreMenu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    moreMenu_ = menu;
    const QColor ink = palette().color(QPalette::WindowText);
    QAction* tags = menu->addAction(symbol("tag", ink), tr("Tags…"));
    tags->setObjectName(QStringLiteral("gitTags"));
    // No commit is passed, whereas the commit menu of the history view passes the hash of its row.
    connect(tags, &QAction::triggered, this, [this] { model_->tags().openTags(std::nullopt); });
    // Offered only while there is a tool for git to run; the action looks for it
    // again.
    if (GitToolSetup::gitToolCommandPath()) {
        QAction* setup =
            menu->addAction(symbol("arrow.left.arrow.right", ink), tr("Use Orvel for git difftool and mergetool…"));
        setup->setObjectName(QStringLiteral("gitUseOrvelForGitTools"));
        connect(setup, &QAction::triggered, this, [] { GitToolSetupAlerts::confirmGitToolSetup(); });
    }
    QAction* credentials = menu->addAction(symbol("key", ink), tr("Remote Credentials…"));
    credentials->setObjectName(QStringLiteral("gitRemoteCredentials"));
    connect(credentials, &QAction::triggered, this, [this] { model_->openCredentials(); });
    // Discarding is offered only beside the list it would empty, and only if that list has
    // entries.
    if (model_->mode() == GitTabModel::Mode::changes && !model_->entries().isEmpty()) {
        menu->addSeparator();
        QAction* discard = menu->addAction(tr("Discard All Changes…"));
        discard->setObjectName(QStringLiteral("gitDiscardAll"));
        discard->setProperty("destructive", true);
        connect(discard, &QAction::triggered, this, [this] { model_->askToDiscardAll(); });
    }
    // Opens at the lower left corner of the button. popup() returns at once, so the menu is still
    // open when this method ends.
    menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
}

#include "moc_GitHeaderBar.cpp"
