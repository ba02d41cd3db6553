/*
 * Lays out a working-copy tab and keeps it in step with its model: a header, three banners that
 * come and go, and a stack of pages of which one is shown. Buttons call the model and change no
 * widget themselves; the model's signals lead back to refreshFrame() and refreshDiff(), which read
 * its state afresh and set the widgets from it. Reading starts when the tab is first shown, not
 * when it is built. Reverting and entering a password open window-modal dialogs, one of each at a
 * time, whose answers also go to the model.
 */
#include "scm/ui/SVNWorkingCopyView.h"

#include "common/FileRevealer.h"
#include "common/threads/QueuedCall.h"
#include "compare/ui/merge/MergeWindow.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "scm/SVNTabModel.h"
#include "scm/ui/SVNChangesList.h"
#include "scm/ui/SVNHistoryPane.h"
#include "scm/ui/SVNNotices.h"
#include "scm/ui/SVNPasswordSheet.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The kind decides the header's symbol and colours and whether Subversion is available at all. A
// missing connection or an unrecognised stored kind counts as postgres.
ConnectionKind svnKindOf(const Connection* connection) {
    if (!connection) return ConnectionKind::postgres;
    return fromStored<ConnectionKind>(connection->kindRaw()).value_or(ConnectionKind::postgres);
}

// The folder as stored in the connection, or an empty string when there is no connection or no
// path. It is not checked against the disk.
QString svnTypedFolder(const Connection* connection) {
    return connection ? connection->fields().path.value_or(QString()) : QString();
}

// The colour is taken from the parent's palette at this moment, so the parent must not be null.
QLabel* svnSecondaryLabel(const QString& text, qreal points, QWidget* parent) {
    auto* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(UiStyle::font(points));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, UiStyle::secondary(parent->palette()));
    label->setPalette(p);
    return label;
}

// Serves as a whole page of a stack: a bar and a caption, centred by the stretches above and
// below.
QWidget* svnSpinnerWith(const QString& text, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(8);
    column->addStretch(1);
    auto* spinner = new QProgressBar(view);
    // An equal minimum and maximum makes Qt show a bar that moves without giving a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* label = svnSecondaryLabel(text, 12, view);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    return view;
}

QToolButton* svnDismissButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(
        SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 12, UiStyle::secondary(parent->palette())));
    return button;
}

// svn's output under a report: as high as its lines up to the banner's limit, past which it
// scrolls, with room for the horizontal scroll bar when a line is wider than the banner.
class SVNReportScroll : public QScrollArea {
public:
    // With a fixed vertical policy the layout takes the height from sizeHint() as it is, so the
    // banner neither stretches nor squeezes this area.
    explicit SVNReportScroll(QWidget* parent) : QScrollArea(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Derives the height from the content. With no frame and a limit of 90, a text 60 high gives
    // 60, or 74 if it is too wide and the scroll bar is 14 high; a text 200 high gives 90. Before
    // a widget is set, the base class's hint is used.
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        const QWidget* shown = widget();
        if (!shown) return hint;
        const QSize content = shown->sizeHint();
        int height = content.height() + 2 * frameWidth();
        // Compares with the current width, not the hinted one, so the result is valid for this
        // width alone and has to be asked for again after a resize.
        if (content.width() > width() - 2 * frameWidth()) height += horizontalScrollBar()->sizeHint().height();
        hint.setHeight(qMin(height, maximumHeight()));
        return hint;
    }
    // Reports the same height as sizeHint(), so a crowded column cannot press the output flat.
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // A new width may bring or take away the horizontal scroll bar.
        if (event->oldSize().width() != event->size().width()) updateGeometry();
    }
};

// Can be applied again with another colour, as the report banner does when a warning follows a
// success. The background must be filled automatically, or the Window colour would not be painted
// on a plain child widget.
void svnTint(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, UiStyle::withOpacity(color, 0.08));
    widget->setPalette(p);
}

}  // namespace

// Creates all widgets first, then connects the model, and fills in the state last, because
// refreshFrame() touches nearly every member set here. The connection's name and kind are read
// once and not followed later.
SVNWorkingCopyView::SVNWorkingCopyView(SVNTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("svnWorkingCopyView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const ConnectionKind kind = svnKindOf(model_->connection());

    // Header.
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    auto* icon = new QLabel(header);
    icon->setPixmap(SymbolCatalog::pixmap(symbolName(kind), 16, kindColor(kind), devicePixelRatioF()));
    row->addWidget(icon);
    auto* titleBlock = new QWidget(header);
    auto* lines = new QVBoxLayout(titleBlock);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = UiStyle::plainLabel(model_->connection() ? model_->connection()->name() : QString());
    title_->setFont(UiStyle::font(13, QFont::DemiBold));
    // Left empty here, as are the other labels that depend on the model's state; refreshFrame() at
    // the end of the constructor gives them their text.
    badge_ = UiStyle::plainLabel(QString());
    QFont mono(QStringLiteral("monospace"));
    mono.setPointSizeF(10.5);
    mono.setWeight(QFont::Medium);
    badge_->setFont(mono);
    QPalette kindText = badge_->palette();
    kindText.setColor(QPalette::WindowText, kindColor(kind));
    badge_->setPalette(kindText);
    badge_->setToolTip(tr("The working copy's revision (its root's BASE)"));
    titleRow->addWidget(title_);
    titleRow->addWidget(badge_);
    titleRow->addStretch(1);
    lines->addLayout(titleRow);
    location_ = svnSecondaryLabel(QString(), 10.5, titleBlock);
    location_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long URL would otherwise set the least width of the header. Ignored lets the label shrink
    // and cuts the text off; the tooltip has it in full.
    location_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(location_);
    row->addWidget(titleBlock, 1);

    modes_ = new QWidget(header);
    auto* modeRow = new QHBoxLayout(modes_);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    // Makes the buttons exclusive, so checking one in refreshFrame() unchecks the other.
    auto* exclusive = new QButtonGroup(modes_);
    exclusive->setExclusive(true);
    for (SVNTabModel::Mode mode : SVNTabModel::allModes()) {
        auto* button = new QToolButton(modes_);
        button->setText(SVNTabModel::modeRaw(mode));
        button->setCheckable(true);
        exclusive->addButton(button);
        modeRow->addWidget(button);
        (mode == SVNTabModel::Mode::changes ? changesMode_ : historyMode_) = button;
        // Listens to clicked, which a setChecked() from code does not send, so refreshFrame() can
        // mark the current mode without setting it again. The mode is captured by value because
        // the loop variable is gone by the time of the click.
        connect(button, &QToolButton::clicked, this, [this, mode] { model_->setMode(mode); });
    }
    row->addWidget(modes_);
    unversioned_ = new QCheckBox(tr("Unversioned"), header);
    unversioned_->setFont(UiStyle::font(11));
    // Its place is kept while it is hidden, so History and Update never move under the pointer.
    QSizePolicy keep = unversioned_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    unversioned_->setSizePolicy(keep);
    // Unlike clicked, toggled is also sent when refreshFrame() sets the box. That just writes back
    // the value the model already has, and the box does not change again, so the round ends there.
    connect(unversioned_, &QCheckBox::toggled, this, [this](bool on) { model_->setShowUnversioned(on); });
    row->addWidget(unversioned_);
    update_ = new QToolButton(header);
    update_->setText(tr("Update"));
    update_->setIcon(SymbolCatalog::icon(QStringLiteral("arrow.down"), 12, palette().color(QPalette::ButtonText)));
    update_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    update_->setFont(UiStyle::font(11.5));
    update_->setToolTip(tr("svn update: bring the working copy up to the repository's latest revision"));
    connect(update_, &QToolButton::clicked, this, [this] { model_->update(); });
    row->addWidget(update_);
    reread_ = new QToolButton(header);
    reread_->setObjectName(QStringLiteral("svnReread"));
    reread_->setIcon(SymbolCatalog::icon(QStringLiteral("arrow.clockwise"), 14, palette().color(QPalette::ButtonText)));
    connect(reread_, &QToolButton::clicked, this, [this] { model_->refresh(); });
    row->addWidget(reread_);
    // The sign that something is running; refreshFrame() decides when it is visible and whether a
    // caption stands beside the bar.
    activity_ = new QWidget(header);
    auto* activityRow = new QHBoxLayout(activity_);
    activityRow->setContentsMargins(0, 0, 0, 0);
    activityRow->setSpacing(5);
    auto* spinner = new QProgressBar(activity_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(40);
    activityText_ = svnSecondaryLabel(QString(), 11, activity_);
    activityRow->addWidget(spinner);
    activityRow->addWidget(activityText_);
    row->addWidget(activity_);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    // The result of the last commit or update.
    reportBanner_ = new QWidget(this);
    auto* reportColumn = new QVBoxLayout(reportBanner_);
    reportColumn->setContentsMargins(10, 6, 10, 6);
    reportColumn->setSpacing(4);
    auto* reportRow = new QHBoxLayout;
    reportRow->setSpacing(8);
    reportIcon_ = new QLabel(reportBanner_);
    reportTitle_ = UiStyle::plainLabel(QString());
    reportTitle_->setFont(UiStyle::font(11.5, QFont::Medium));
    reportDismiss_ = svnDismissButton(reportBanner_);
    reportDismiss_->setToolTip(tr("Dismiss"));
    // Clears the report in the model and leaves the banner alone; reportChanged then hides it
    // through refreshFrame().
    connect(reportDismiss_, &QToolButton::clicked, this, [this] { model_->setReport(std::nullopt); });
    reportRow->addWidget(reportIcon_);
    reportRow->addWidget(reportTitle_);
    reportRow->addStretch(1);
    reportRow->addWidget(reportDismiss_);
    reportColumn->addLayout(reportRow);
    auto* scroll = new SVNReportScroll(reportBanner_);
    scroll->setFrameShape(QFrame::NoFrame);
    // The label fills the area when it is smaller and keeps its own size when it is larger. Lines
    // are not wrapped, so wide output scrolls sideways.
    scroll->setWidgetResizable(true);
    // This is the limit SVNReportScroll::sizeHint() reads back through maximumHeight(); changing
    // it here is enough.
    scroll->setMaximumHeight(90);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reportDetail_ = svnSecondaryLabel(QString(), 10.5, scroll);
    QFont detailFont(QStringLiteral("monospace"));
    detailFont.setPointSizeF(10.5);
    reportDetail_->setFont(detailFont);
    reportDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    reportDetail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(reportDetail_);
    reportScroll_ = scroll;
    reportColumn->addWidget(scroll);
    column->addWidget(reportBanner_);

    // A credential whose password the keyring lacks: what is missing, and the way to enter it.
    passwordBanner_ = new QWidget(this);
    passwordBanner_->setObjectName(QStringLiteral("svnMissingPassword"));
    // The tint is set once because the colour stays the same, unlike that of the report banner.
    svnTint(passwordBanner_, UiStyle::orange());
    auto* passwordRow = new QHBoxLayout(passwordBanner_);
    passwordRow->setContentsMargins(10, 5, 10, 5);
    passwordRow->setSpacing(8);
    auto* keyIcon = new QLabel(passwordBanner_);
    keyIcon->setPixmap(SymbolCatalog::pixmap(QStringLiteral("key.fill"), 12, UiStyle::orange(), devicePixelRatioF()));
    passwordText_ = svnSecondaryLabel(QString(), 11, passwordBanner_);
    passwordText_->setWordWrap(true);
    enterPassword_ = new QPushButton(tr("Enter Password…"), passwordBanner_);
    enterPassword_->setObjectName(QStringLiteral("svnEnterPassword"));
    connect(enterPassword_, &QPushButton::clicked, this, &SVNWorkingCopyView::askPassword);
    passwordRow->addWidget(keyIcon);
    passwordRow->addWidget(passwordText_, 1);
    passwordRow->addWidget(enterPassword_);
    column->addWidget(passwordBanner_);

    // A failed change, in the history mode (the commit box shows it in the changes mode).
    errorBanner_ = new QWidget(this);
    svnTint(errorBanner_, UiStyle::red());
    auto* errorRow = new QHBoxLayout(errorBanner_);
    errorRow->setContentsMargins(10, 5, 10, 5);
    errorRow->setSpacing(8);
    auto* errorIcon = new QLabel(errorBanner_);
    errorIcon->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12, UiStyle::red(),
                                               devicePixelRatioF()));
    errorText_ = svnSecondaryLabel(QString(), 11, errorBanner_);
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* errorDismiss = svnDismissButton(errorBanner_);
    // The error belongs to the model, so dismissing it here removes it from the commit box's
    // source as well.
    connect(errorDismiss, &QToolButton::clicked, this, [this] { model_->setActionError(std::nullopt); });
    errorRow->addWidget(errorIcon);
    errorRow->addWidget(errorText_, 1);
    errorRow->addWidget(errorDismiss);
    column->addWidget(errorBanner_);

    // What stands under the banners.
    content_ = new QStackedWidget(this);
    // The reason for the lock is fixed when the view is built, while refreshFrame() asks again
    // whether the kind is available each time it picks a page.
    const KindAvailability available = availability(kind);
    lock_ = new SVNNotice(QStringLiteral("lock"), QStringLiteral("Subversion isn’t available here"), content_);
    lock_->setDetail(available.reason.value_or(QString()));
    toolMissing_ = new SVNToolMissingNotice(content_);
    notWorkingCopy_ = new SVNNotice(QStringLiteral("exclamationmark.triangle"),
                                    QStringLiteral("Not a Subversion working copy"), content_);
    loadingView_ = svnSpinnerWith(QStringLiteral("Reading the working copy…"), content_);
    // The changes mode: the list at a limited width, with the diff taking the rest and any extra
    // room.
    auto* split = new QSplitter(Qt::Horizontal, content_);
    split->setChildrenCollapsible(false);
    changes_ = new SVNChangesList(model_, split);
    changes_->setMinimumWidth(260);
    changes_->setMaximumWidth(460);
    diff_ = new SVNDiffPane(split);
    diff_->setMinimumWidth(400);
    split->addWidget(changes_);
    split->addWidget(diff_);
    split->setSizes({320, 700});
    split->setStretchFactor(1, 1);
    changesSplit_ = split;
    // The history mode has a stack of its own, so its error, its list and its progress can change
    // while the outer stack stays on this page.
    historyContent_ = new QStackedWidget(content_);
    historyError_ = new SVNNotice(QStringLiteral("exclamationmark.triangle"),
                                  QStringLiteral("Couldn’t read the history"), historyContent_);
    history_ = new SVNHistoryPane(model_, historyContent_);
    historyLoading_ = svnSpinnerWith(QStringLiteral("Reading the log from the repository…"), historyContent_);
    historyContent_->addWidget(historyError_);
    historyContent_->addWidget(history_);
    historyContent_->addWidget(historyLoading_);
    // The pages have different types, and a braced list in a range-for needs a single one, hence
    // the casts. Their order does not matter, since pages are chosen by pointer and not by index.
    for (QWidget* page :
         {static_cast<QWidget*>(lock_), static_cast<QWidget*>(toolMissing_), static_cast<QWidget*>(notWorkingCopy_),
          loadingView_, changesSplit_, static_cast<QWidget*>(historyContent_)})
        content_->addWidget(page);
    column->addWidget(content_, 1);

    // All notices do the same: a refresh reads the state anew, and the signals it causes replace
    // the notice if the reason is gone.
    for (SVNNotice* notice : {lock_, notWorkingCopy_, historyError_})
        connect(notice, &SVNNotice::checkAgainRequested, this, [this] { model_->refresh(); });
    connect(toolMissing_, &SVNToolMissingNotice::checkAgainRequested, this, [this] { model_->refresh(); });
    // The merge window's callback may run long after this tab has closed. A QPointer turns null
    // when the model is deleted, so the callback can tell, and it does not capture the view.
    QPointer<SVNTabModel> held(model_);
    connect(changes_, &SVNChangesList::resolveConflictsRequested, this, [held](const QString& location) {
        // A merge that cannot open shows nothing; a saved one re-reads the tab.
        MergeWindow::open(location, [held](bool saved) {
            if (saved && held) held->refresh();
        });
    });
    connect(changes_, &SVNChangesList::revealRequested, this,
            [](const QString& location) { FileRevealer::shared()->revealFile(location); });

    // What the model's changes ask of the view.
    connect(model_, &SVNTabModel::selectionChanged, this, [this] { model_->loadDiff(); });
    // The log is asked for when the history mode is entered, so a tab that stays on its changes
    // does not request it from here.
    connect(model_, &SVNTabModel::modeChanged, this, [this] {
        if (model_->mode() == SVNTabModel::Mode::history) model_->loadHistoryIfNeeded();
    });
    connect(model_, &SVNTabModel::confirmRevertChanged, this, &SVNWorkingCopyView::askRevert);
    // Everything refreshFrame() reads has its signal in this list. A new model property shown in
    // the frame must be added here, or it would appear only when something else changes.
    for (auto signal :
         {&SVNTabModel::modeChanged, &SVNTabModel::loadingChanged, &SVNTabModel::loadedChanged,
          &SVNTabModel::toolMissingChanged, &SVNTabModel::notWorkingCopyChanged, &SVNTabModel::infoChanged,
          &SVNTabModel::entriesChanged, &SVNTabModel::showUnversionedChanged, &SVNTabModel::busyChanged,
          &SVNTabModel::actionErrorChanged, &SVNTabModel::missingPasswordChanged, &SVNTabModel::reportChanged,
          &SVNTabModel::historyChanged, &SVNTabModel::historyLoadedChanged, &SVNTabModel::historyLoadingChanged,
          &SVNTabModel::historyErrorChanged})
        connect(model_, signal, this, &SVNWorkingCopyView::refreshFrame);
    // The entries are included because a selected file can drop out of them while the selection
    // itself stays the same.
    for (auto signal : {&SVNTabModel::selectionChanged, &SVNTabModel::diffTextChanged, &SVNTabModel::entriesChanged})
        connect(model_, signal, this, &SVNWorkingCopyView::refreshDiff);
    // The model may already have state before this view exists, and no signal would report it.
    refreshFrame();
    refreshDiff();
}

// True when the working copy has been read and none of the three obstacles stands in the way. The
// controls that act on a working copy are shown on this condition, so they are absent beside a
// notice.
bool SVNWorkingCopyView::isWorkingCopyReady() const {
    return model_->loaded() && !model_->notWorkingCopy() && !model_->toolMissing() &&
           availability(svnKindOf(model_->connection())).isAvailable;
}

// Runs on every show, for instance each time the user comes back to the tab, but appeared_ lets
// the first one alone start the load.
void SVNWorkingCopyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    // Posted, so the first frame is on screen before svn is asked.
    queueCall(this, [this] { model_->loadIfNeeded(); });
}

// Sets the whole frame from the model's present state. It keeps no record of what changed, so it
// can be called at any time and in any order; several signals in a row merely repeat the work.
void SVNWorkingCopyView::refreshFrame() {
    const Connection* connection = model_->connection();
    const QString folder = svnTypedFolder(connection);
    const std::optional<SVNInfo>& info = model_->info();
    const bool history = model_->mode() == SVNTabModel::Mode::history;
    badge_->setVisible(info.has_value());
    badge_->setText(info ? QStringLiteral("r") + QString::number(info->revision) : QString());
    // Until svn has answered, the typed folder stands in for the repository URL; afterwards the
    // folder moves to the tooltip's second line.
    location_->setText(info ? info->url : folder);
    location_->setToolTip(
        UiStyle::plainToolTip(info ? info->url + QStringLiteral("\nChecked out at ") + folder : folder));

    const bool ready = isWorkingCopyReady();
    modes_->setVisible(ready);
    (history ? historyMode_ : changesMode_)->setChecked(true);
    // The box is offered only where it has an effect: in the changes mode, and with at least one
    // unversioned file. Its checked state is set even while it is hidden.
    unversioned_->setVisible(ready && !history && model_->unversionedCount() > 0);
    unversioned_->setChecked(model_->showUnversioned());
    update_->setVisible(ready);
    // An update or a re-read must not start while another read or action is under way, so both
    // buttons wait.
    const bool working = model_->loading() || model_->busy().has_value();
    update_->setEnabled(!working);
    reread_->setEnabled(!working);
    reread_->setToolTip(history ? tr("Re-read the working copy and its history") : tr("Re-read the working copy"));
    // Reading the log shows the bar too but does not disable the buttons, as it is not part of
    // "working". The caption appears for a named action; for plain loading the bar moves alone.
    activity_->setVisible(model_->loading() || model_->busy() || model_->historyLoading());
    activityText_->setVisible(model_->busy().has_value());
    activityText_->setText(model_->busy().value_or(QString()));

    const std::optional<SVNTabModel::Report>& report = model_->report();
    reportBanner_->setVisible(report.has_value());
    // Without a report the widgets keep their last content, which does not matter as the banner is
    // hidden.
    if (report) {
        const QColor color = report->isWarning ? UiStyle::orange() : UiStyle::green();
        svnTint(reportBanner_, color);
        reportIcon_->setPixmap(SymbolCatalog::pixmap(report->isWarning ? QStringLiteral("exclamationmark.triangle.fill")
                                                                       : QStringLiteral("checkmark.circle.fill"),
                                                     12, color, devicePixelRatioF()));
        reportTitle_->setText(report->title);
        reportDetail_->setText(report->detail);
        // A report without output would leave an empty strip under its title.
        reportScroll_->setVisible(!report->detail.isEmpty());
        // The area's height follows from its label's text, and the layout does not notice a change
        // there by itself, so it is told to ask for the hint again.
        reportScroll_->updateGeometry();
    }
    const std::optional<QString>& missing = model_->missingPassword();
    passwordBanner_->setVisible(missing.has_value());
    passwordText_->setText(missing ? SVNTabModel::missingPasswordAdvice(*missing) : QString());
    // Entered elsewhere meanwhile, or found by a later run: nothing left to enter.
    if (!missing && passwordSheet_) passwordSheet_->reject();
    // In the changes mode the text is still set but stays hidden.
    errorBanner_->setVisible(history && model_->actionError().has_value());
    errorText_->setText(model_->actionError().value_or(QString()));

    // The first obstacle that applies wins: an unavailable kind, then a missing tool, then a
    // folder that is no working copy. Loaded content comes after these, and if nothing applies the
    // first read is still running or yet to begin, which the spinner stands for.
    if (!availability(svnKindOf(connection)).isAvailable) {
        content_->setCurrentWidget(lock_);
    } else if (model_->toolMissing()) {
        content_->setCurrentWidget(toolMissing_);
    } else if (model_->notWorkingCopy()) {
        // Puts the folder before the reason, as in "/home/me/site: …", or "This folder: …" when
        // the connection has no path. The dereference relies on the branch's condition.
        notWorkingCopy_->setDetail((folder.isEmpty() ? QStringLiteral("This folder") : folder) + QStringLiteral(": ") +
                                   *model_->notWorkingCopy());
        content_->setCurrentWidget(notWorkingCopy_);
    } else if (model_->loaded()) {
        content_->setCurrentWidget(history ? static_cast<QWidget*>(historyContent_) : changesSplit_);
        // An error takes the page only when there is no history to show. If an earlier log is in
        // hand, a failed re-read leaves it on screen.
        if (model_->historyError() && model_->history().isEmpty()) {
            historyError_->setDetail(*model_->historyError());
            historyContent_->setCurrentWidget(historyError_);
        } else {
            // An empty log that has been read shows the empty list, not the spinner:
            // historyLoaded() decides, not the number of entries.
            historyContent_->setCurrentWidget(model_->historyLoaded() ? static_cast<QWidget*>(history_)
                                                                      : historyLoading_);
        }
    } else {
        content_->setCurrentWidget(loadingView_);
    }
}

// Passes the selection on only if its path is still among the entries. When a selected file has
// been reverted and so drops out of the list, the pane asks for a selection instead of showing a
// diff that no longer applies.
void SVNWorkingCopyView::refreshDiff() {
    const auto& entries = model_->entries();
    const std::optional<QString>& selection = model_->selection();
    const bool listed =
        selection && std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == *selection; });
    diff_->showDiff(model_->diffText(), listed ? selection : std::nullopt);
}

// The model's confirmRevert entry is the request for this question. The slot also runs when that
// entry is cleared, and returns at once then; it returns as well while a question is already open.
void SVNWorkingCopyView::askRevert() {
    const std::optional<SVNStatusEntry>& entry = model_->confirmRevert();
    if (!entry || revertQuestion_) return;
    // A copy, because entry refers to the model's own value, which is cleared before the revert
    // starts.
    const SVNStatusEntry asked = *entry;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Revert changes?"), SVNChangesList::revertMessage(asked),
                                QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);  // a file name that looks like markup stays as it is
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* revert = box->addButton(tr("Revert"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Reverting throws local changes away, so both Return and Escape lead to Cancel, and the
    // destructive button has to be chosen on purpose.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Handles every way of closing the box. The request is cleared for either answer, so the model
    // is ready for the next one, and the revert runs afterwards if it was confirmed.
    connect(box, &QMessageBox::finished, this, [this, box, revert, asked] {
        const bool confirmed = box->clickedButton() == revert;
        model_->setConfirmRevert(std::nullopt);
        // The action carries its own copy of the entry, so it depends neither on this box nor on
        // the model's current selection.
        if (confirmed)
            model_->runAction(QStringLiteral("Reverted"), asked.path,
                              [asked](const SVNEngine& svn) { return svn.revert(asked); });
    });
    // Noted before the box opens, so that a further request finds it and does not open a second
    // one.
    revertQuestion_ = box;
    // Unlike exec(), open() returns at once; the answer arrives through finished.
    box->open();
}

// Does nothing while a sheet is open, or when the password has been found since the banner was
// drawn.
void SVNWorkingCopyView::askPassword() {
    if (passwordSheet_ || !model_->missingPassword()) return;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("svnPasswordSheet"));
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(400);
    auto* stack = new QVBoxLayout(dialog);
    stack->setContentsMargins(16, 16, 16, 16);
    // The form is a plain widget and closes nothing itself; the dialog around it supplies the
    // window and its modality.
    auto* form = new SVNPasswordSheet(model_, dialog);
    stack->addWidget(form);
    // Cancel and a successful save both end in the dialog's finished signal, as does closing the
    // window. Deletion hangs on that one signal and takes the form and its password field along.
    connect(form, &SVNPasswordSheet::cancelled, dialog, &QDialog::reject);
    connect(form, &SVNPasswordSheet::saved, dialog, &QDialog::accept);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Kept so that refreshFrame() can close the sheet when the password is no longer missing.
    passwordSheet_ = dialog;
    dialog->open();
}

#include "moc_SVNWorkingCopyView.cpp"
