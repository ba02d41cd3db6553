/*
 * Builds the log page and keeps it in step with its filter object, which holds the filter values.
 * A control writes into the filter, the filter signals a change, and refresh() then writes the
 * values back into the controls, picks the page to show and rebuilds the rows if their ids
 * changed. Two flags break the loops: refreshing_ silences the controls while they are being
 * written, and rebuilding_ keeps the scroll handler from taking a changing range for scrolling.
 * Rows and menus work on copies of an entry, so neither needs the entry to stay alive.
 */
#include "automation/ui/log/AutomationLogView.h"

#include "automation/ui/log/AutomationLogViewTesting.h"
#include "automation/ui/log/CommandTranscript.h"
#include "common/text/SearchTokens.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Goes up by one for each row that a view in this process builds and is not reset, so a test
// compares two readings: an unchanged number shows that rebuildRows() kept the rows it had.
int g_logRowsBuilt = 0;

const QString logSearchHint =
    QStringLiteral("Search matches commands, connections, workspaces, paths, callers and errors.");

QLabel* logDimLabel(const QString& text, qreal points, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points));
    UiStyle::setTextColor(label, color);
    return label;
}

// Menu texts read "&" as a mnemonic and a tab as the start of a shortcut; names from agents
// keep their ampersands and show a tab as a space.
QString logMenuText(const QString& text) {
    // "R&D" followed by a tab and "EU" becomes "R&&D EU", which a menu draws as "R&D EU".
    QString out = text;
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString logQuoted(const QString& text) { return QStringLiteral("\u201C") + text + QStringLiteral("\u201D"); }

// Puts "Any", a separator and the values into a menu and selects the current one; a set value
// the log no longer holds stays choosable.
void fillLogMenu(QComboBox* menu, const QList<QPair<QString, QVariant>>& values, const QVariant& current) {
    // Clearing and refilling emits currentIndexChanged, so callers hold refreshing_ meanwhile;
    // otherwise the handlers would take the passing selections for choices and change the filter.
    menu->clear();
    menu->addItem(QStringLiteral("Any"));
    // The separator takes index 1, so the values start at index 2. "Any" carries no data, and the
    // handlers read that invalid QVariant as "no filter".
    menu->insertSeparator(1);
    for (const auto& [text, data] : values) menu->addItem(text, data);
    int index = 0;
    if (current.isValid()) {
        // With two values the menu holds four items. A current value that is not among them is
        // added at index 4 and selected there, so the menu does not fall back to "Any" while the
        // filter is still set.
        index = menu->findData(current);
        if (index < 0) {
            menu->addItem(current.toString(), current);
            index = menu->count() - 1;
        }
    }
    menu->setCurrentIndex(index);
}

// Each text serves as both the label and the data, so the handler gets back exactly the text the
// filter compares.
QList<QPair<QString, QVariant>> logTextValues(const QStringList& texts) {
    QList<QPair<QString, QVariant>> out;
    for (const QString& t : texts) out.append({t, t});
    return out;
}

// An unset filter becomes an invalid QVariant, which selects "Any"; a filter set to an empty text
// stays valid and so remains distinct from it.
QVariant logOptionalText(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace

namespace AutomationLogViewTesting {
int rowsBuilt() { return g_logRowsBuilt; }
}  // namespace AutomationLogViewTesting

// The order matters: the widgets are made first, then connected, and refresh() runs last because
// it uses almost all of them. The filter is a child of the view and is destroyed with it.
AutomationLogView::AutomationLogView(ModelContext* context, QWidget* parent)
    : QWidget(parent), filter_(new AutomationLogFilter(context, this)) {
    setObjectName(QStringLiteral("automationLogView"));
    const QPalette pal = palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: title, subtitle, search and "Clear Log…".
    trailing_ = new QWidget;
    auto* controls = new QHBoxLayout(trailing_);
    controls->setContentsMargins(0, 0, 0, 0);
    search_ = new ListSearchField(QStringLiteral("Search the log"), 220);
    controls->addWidget(search_);
    clear_ = new QPushButton(QStringLiteral("Clear Log\u2026"));
    clear_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Remove every recorded command")));
    clear_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(clear_);
    header_ = new LibraryHeader(QStringLiteral("Automation Log"), QString(), trailing_);
    column->addWidget(header_);

    // Filter bar.
    bar_ = new QWidget;
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(16, 0, 16, 8);
    barRow->setSpacing(10);
    action_ = new QComboBox;
    action_->setAccessibleName(QStringLiteral("Action"));
    action_->addItem(QStringLiteral("Any action"));
    action_->insertSeparator(1);
    // Each title carries its verb class as an int, which the handler casts back and refresh()
    // looks up with findData(). The order here is only the order on screen.
    const struct {
        const char* title;
        AgentVerbClass verbClass;
    } actions[] = {{"Reads", AgentVerbClass::read},      {"Writes", AgentVerbClass::write},
                   {"Deletes", AgentVerbClass::delete_}, {"SQL statements", AgentVerbClass::query},
                   {"Commands", AgentVerbClass::exec},   {"Other", AgentVerbClass::other}};
    for (const auto& a : actions) action_->addItem(QLatin1String(a.title), int(a.verbClass));
    barRow->addWidget(action_);
    failures_ = new QCheckBox(QStringLiteral("Failures only"));
    barRow->addWidget(failures_);
    filters_ = new QToolButton;
    filters_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    filters_->setIcon(
        SymbolCatalog::icon(QStringLiteral("line.3.horizontal.decrease.circle"), 12, pal.color(QPalette::ButtonText)));
    barRow->addWidget(filters_);
    barRow->addStretch(1);
    reset_ = new QPushButton(QStringLiteral("Reset"));
    reset_->setToolTip(UiStyle::plainToolTip(QStringLiteral("Show every recorded command")));
    barRow->addWidget(reset_);
    column->addWidget(bar_);

    // Filters popover.
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("automationLogFilters"));
    popover_->setFrameShape(QFrame::StyledPanel);
    popover_->setFixedWidth(340);
    auto* popoverColumn = new QVBoxLayout(popover_);
    form_ = new QFormLayout;
    // These labels must keep the order of PopoverRow: menus_ is indexed by int(row), and the
    // handlers turn the index back into a row. A further row needs a new enum value, a label, a
    // larger menus_ and both loop bounds raised.
    const char* labels[] = {"Surface", "Connection type", "Workspace", "Connection", "Source", "Caller"};
    for (int i = 0; i < 6; ++i) {
        menus_[i] = new QComboBox;
        menus_[i]->setAccessibleName(QLatin1String(labels[i]));
        form_->addRow(QLatin1String(labels[i]), menus_[i]);
    }
    popoverColumn->addLayout(form_);
    clearFilters_ = new QPushButton(QStringLiteral("Clear These Filters"));
    popoverColumn->addWidget(clearFilters_);

    auto* divider = new Divider();
    column->addWidget(divider);

    // Content.
    pages_ = new QStackedWidget;
    // emptyState() writes its message label through the pointer it is given, so the pages whose
    // text stays fixed need somewhere to put it.
    QLabel* unused = nullptr;
    noAutomation_ =
        emptyState(QStringLiteral("sparkles"), QStringLiteral("No Automation Yet"), &unused,
                   QStringLiteral("When an agent or script uses your connections through the orvel CLI, MCP "
                                  "or the network server,\nevery command it runs is recorded here: what ran, "
                                  "against which connection, and how it ended."));
    noFailures_ = emptyState(QStringLiteral("checkmark.circle"), QStringLiteral("No Failures"), &unused,
                             QStringLiteral("Every recorded command succeeded."));
    nothingMatches_ = emptyState(QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("Nothing Matches"),
                                 &nothingMatchesText_, QString());
    resetFilters_ = new QPushButton(QStringLiteral("Reset Filters"));
    // emptyState() gives its page a QVBoxLayout, which makes this cast valid. The page ends in a
    // stretch, so inserting at count() - 1 lands above it: of six items the gap takes index 5,
    // then of seven the button takes index 6, and the block stays centred.
    auto* matchesColumn = static_cast<QVBoxLayout*>(nothingMatches_->layout());
    matchesColumn->insertSpacing(matchesColumn->count() - 1, 10);
    matchesColumn->insertWidget(matchesColumn->count() - 1, resetFilters_, 0, Qt::AlignHCenter);
    noResults_ = new SearchEmptyView(QString(), logSearchHint);

    list_ = new QScrollArea;
    // The holder follows the width of the viewport, so rows adapt to it; with the horizontal
    // scroll bar switched off, wider content could not be reached.
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rowsHolder = new QWidget;
    auto* holderColumn = new QVBoxLayout(rowsHolder);
    holderColumn->setContentsMargins(8, 6, 8, 6);
    holderColumn->setSpacing(0);
    // Rows get a layout of their own, so that rebuildRows() can append to it while the "Showing
    // the newest" line stays below them.
    rowColumn_ = new QVBoxLayout;
    rowColumn_->setSpacing(6);
    holderColumn->addLayout(rowColumn_);
    more_ = logDimLabel(QString(), 11, UiStyle::secondary(pal));
    more_->setAlignment(Qt::AlignCenter);
    more_->setContentsMargins(0, 6, 0, 6);
    holderColumn->addWidget(more_);
    // Takes up the spare height when there are few rows, which keeps them at the top instead of
    // spread out.
    holderColumn->addStretch(1);
    list_->setWidget(rowsHolder);
    // The casts give the list a single element type, which the range-for needs to deduce it.
    for (QWidget* page :
         {noAutomation_, noFailures_, nothingMatches_, static_cast<QWidget*>(noResults_), static_cast<QWidget*>(list_)})
        pages_->addWidget(page);
    column->addWidget(pages_, 1);

    // Footer.
    auto* footer = new QFrame;
    footer->setFrameShape(QFrame::NoFrame);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 5, 14, 5);
    footerRow->setSpacing(14);
    auto* lock = new QLabel;
    lock->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("lock.fill"), 10, UiStyle::secondary(pal), devicePixelRatioF()));
    footerRow->addWidget(lock);
    QLabel* footerText = logDimLabel(
        QStringLiteral("Anything allowed to reach Orvel can use your connections. It is never given a stored password, "
                       "and every command it runs is listed here for %1 days.")
            .arg(30),
        11, UiStyle::secondary(pal));
    footerText->setWordWrap(true);
    footerRow->addWidget(footerText, 1);
    auto* footerLine = new Divider();
    column->addWidget(footerLine);
    column->addWidget(footer);

    // What the controls ask for.
    connect(search_, &ListSearchField::textChanged, this, [this](const QString& text) {
        // Without the guard, the text that refresh() puts into the field would come back as a new
        // search.
        if (!refreshing_) filter_->setSearchText(text);
    });
    connect(clear_, &QPushButton::clicked, this, &AutomationLogView::confirmClear);
    connect(action_, &QComboBox::currentIndexChanged, this, [this] {
        if (refreshing_) return;
        const QVariant data = action_->currentData();
        // "Any action" has no data and so clears the verb class; the other items hold the int of
        // theirs.
        filter_->setVerbClass(data.isValid() ? std::optional(AgentVerbClass(data.toInt())) : std::nullopt);
    });
    connect(failures_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) filter_->setFailuresOnly(on);
    });
    connect(filters_, &QToolButton::clicked, this, &AutomationLogView::showFilters);
    connect(reset_, &QPushButton::clicked, filter_, &AutomationLogFilter::resetAll);
    connect(resetFilters_, &QPushButton::clicked, filter_, &AutomationLogFilter::resetAll);
    connect(clearFilters_, &QPushButton::clicked, filter_, &AutomationLogFilter::clearPopoverFilters);
    for (int i = 0; i < 6; ++i) {
        connect(menus_[i], &QComboBox::currentIndexChanged, this, [this, i] {
            if (refreshing_) return;
            const QVariant data = menus_[i]->currentData();
            const bool set = data.isValid();
            // Each case reads the data in the form refreshPopover() stored it: an int for surface,
            // type and source, a text for workspace, connection and caller.
            switch (PopoverRow(i)) {
            case PopoverRow::surface:
                filter_->setSurface(set ? std::optional(LogSurface(data.toInt())) : std::nullopt);
                break;
            case PopoverRow::connectionType:
                // kindGroupFromNumber() already returns an optional, so its result is passed on
                // without wrapping.
                filter_->setKindGroup(set ? kindGroupFromNumber(data.toInt()) : std::nullopt);
                break;
            case PopoverRow::workspace:
                filter_->setWorkspace(set ? std::optional(data.toString()) : std::nullopt);
                break;
            case PopoverRow::connection:
                filter_->setConnection(set ? std::optional(data.toString()) : std::nullopt);
                break;
            case PopoverRow::source:
                filter_->setSource(set ? std::optional(AgentSource(data.toInt())) : std::nullopt);
                break;
            case PopoverRow::caller:
                filter_->setCaller(set ? std::optional(data.toString()) : std::nullopt);
                break;
            }
        });
    }
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Rows being replaced shrink the range for a moment; that is no scrolling by the person.
        if (!rebuilding_) atTop_ = isAtTop(value);
    });
    // A changed filter and a changed log take the same path, since either can alter the subtitle,
    // the menus, the page and the rows.
    connect(filter_, &AutomationLogFilter::filtersChanged, this, &AutomationLogView::refresh);
    connect(filter_, &AutomationLogFilter::entriesChanged, this, &AutomationLogView::refresh);
    refresh();
}

// Stretches above and below centre the block vertically. The page is returned without a parent,
// and the caller hands it over by adding it to pages_; the label stored in `message` belongs to
// the page.
QWidget* AutomationLogView::emptyState(const QString& symbol, const QString& title, QLabel** message,
                                       const QString& text) {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setSpacing(6);
    col->addStretch(1);
    auto* glyph = new QLabel;
    glyph->setPixmap(SymbolCatalog::pixmap(symbol, 34, UiStyle::tertiary(palette()), devicePixelRatioF()));
    col->addWidget(glyph, 0, Qt::AlignHCenter);
    col->addSpacing(10);
    QLabel* heading = UiStyle::plainLabel(title);
    heading->setObjectName(QStringLiteral("emptyTitle"));
    heading->setFont(UiStyle::font(17, QFont::DemiBold));
    col->addWidget(heading, 0, Qt::AlignHCenter);
    *message = logDimLabel(text, 13, UiStyle::secondary(palette()));
    (*message)->setAlignment(Qt::AlignCenter);
    (*message)->setWordWrap(true);
    (*message)->setMaximumWidth(420);
    col->addWidget(*message, 0, Qt::AlignHCenter);
    col->addStretch(1);
    return page;
}

QComboBox* AutomationLogView::popoverMenu(PopoverRow row) const { return menus_[int(row)]; }

bool AutomationLogView::isPopoverRowShown(PopoverRow row) const { return form_->isRowVisible(menus_[int(row)]); }

void AutomationLogView::showFilters() {
    // refresh() fills these menus only while the popover is visible, so they are brought up to
    // date before each opening. This comes before adjustSize() because hidden and shown rows
    // change the height.
    refreshPopover();
    popover_->adjustSize();
    // A Qt::Popup frame is a window of its own and is placed in screen coordinates, hence the
    // mapping of the button's lower left corner.
    popover_->move(filters_->mapToGlobal(QPoint(0, filters_->height())));
    popover_->show();
}

QWidget* AutomationLogView::currentContent() const { return pages_->currentWidget(); }

void AutomationLogView::updateFiltersButton() {
    const int count = filter_->popoverFilterCount();
    // No popover filter gives "Filters", two give "Filters (2)", so active filters are noticeable
    // while the popover is closed.
    filters_->setText(count == 0 ? QStringLiteral("Filters")
                                 : QStringLiteral("Filters (") + QString::number(count) + QLatin1Char(')'));
}

void AutomationLogView::refreshPopover() {
    // refresh() calls this with the flag already raised, showFilters() with it lowered. Restoring
    // the earlier value keeps the guard up for the rest of refresh().
    const bool was = refreshing_;
    refreshing_ = true;
    QList<QPair<QString, QVariant>> surfaces;
    for (LogSurface s : LogSurfaces::all()) surfaces.append({LogSurfaces::title(s), int(s)});
    fillLogMenu(menus_[int(PopoverRow::surface)], surfaces,
                filter_->surface() ? QVariant(int(*filter_->surface())) : QVariant());
    QList<QPair<QString, QVariant>> groups;
    for (KindGroup g : {KindGroup::databases, KindGroup::servers, KindGroup::fileServers, KindGroup::cloudStorage,
                        KindGroup::sourceControl})
        groups.append({title(g), storedNumber(g)});
    fillLogMenu(menus_[int(PopoverRow::connectionType)], groups,
                filter_->kindGroup() ? QVariant(storedNumber(*filter_->kindGroup())) : QVariant());

    // These lists come from the log itself, unlike the surfaces and connection types above, which
    // are fixed.
    const QStringList workspaces = filter_->distinctValues(AutomationLogFilter::Field::workspaceName);
    const QStringList connections = filter_->distinctValues(AutomationLogFilter::Field::connectionName);
    const QStringList callers = filter_->distinctValues(AutomationLogFilter::Field::caller);
    const QList<AgentSource> sources = filter_->presentSources();
    fillLogMenu(menus_[int(PopoverRow::workspace)], logTextValues(workspaces), logOptionalText(filter_->workspace()));
    fillLogMenu(menus_[int(PopoverRow::connection)], logTextValues(connections),
                logOptionalText(filter_->connection()));
    fillLogMenu(menus_[int(PopoverRow::caller)], logTextValues(callers), logOptionalText(filter_->caller()));
    QList<QPair<QString, QVariant>> sourceValues;
    for (AgentSource s : sources) sourceValues.append({sourceLabel(s), int(s)});
    fillLogMenu(menus_[int(PopoverRow::source)], sourceValues,
                filter_->source() ? QVariant(int(*filter_->source())) : QVariant());

    // A menu with fewer than two values offers no real choice, so its row is hidden. A set filter
    // keeps it visible: with "Main" as the only workspace the row is hidden, but once "Main" is
    // the filter it shows, so the person can see and undo it.
    form_->setRowVisible(menus_[int(PopoverRow::workspace)], workspaces.size() >= 2 || filter_->workspace());
    form_->setRowVisible(menus_[int(PopoverRow::connection)], connections.size() >= 2 || filter_->connection());
    form_->setRowVisible(menus_[int(PopoverRow::caller)], callers.size() >= 2 || filter_->caller());
    form_->setRowVisible(menus_[int(PopoverRow::source)], sources.size() >= 2 || filter_->source());
    clearFilters_->setVisible(filter_->popoverFilterCount() >= 1);
    refreshing_ = was;
}

void AutomationLogView::refresh() {
    // Raised for all the writes to controls below, whose change signals would otherwise call the
    // filter again and start another refresh from within this one.
    refreshing_ = true;
    const QList<AgentAuditEntry*> all = filter_->entries();
    const QList<AgentAuditEntry*> shown = filter_->filteredEntries();
    const bool empty = all.isEmpty();
    header_->setSubtitle(empty ? QString() : filter_->subtitle(shown.size()));
    trailing_->setVisible(!empty);
    bar_->setVisible(!empty);

    // Only a differing text is written, for instance after a reset, so a field the person is
    // typing in is not rewritten.
    if (search_->text() != filter_->searchText()) search_->setText(filter_->searchText());
    const QVariant verb = filter_->verbClass() ? QVariant(int(*filter_->verbClass())) : QVariant();
    action_->setCurrentIndex(verb.isValid() ? action_->findData(verb) : 0);
    failures_->setChecked(filter_->failuresOnly());
    updateFiltersButton();
    reset_->setVisible(filter_->isFiltering());
    if (popover_->isVisible()) refreshPopover();
    // Lowered once the controls are set. The scroll bar, which the steps below can move, is
    // guarded by rebuilding_ instead.
    refreshing_ = false;

    const QStringList tokens = searchTokens(filter_->searchText());
    // The order of the tests decides which explanation wins. An empty log comes before everything;
    // a search without hits comes before the filters, so searching "drop" with "Failures only" on
    // leads to the search page and not to "No Failures".
    if (empty) {
        pages_->setCurrentWidget(noAutomation_);
    } else if (!shown.isEmpty()) {
        pages_->setCurrentWidget(list_);
    } else if (!tokens.isEmpty()) {
        noResults_->setSearchText(filter_->searchText().trimmed());
        pages_->setCurrentWidget(noResults_);
    } else if (filter_->failuresOnly() && !filter_->hasNarrowingFilter()) {
        // This page states that every recorded command succeeded, so it is used only when
        // hasNarrowingFilter() reports no further filter that could be hiding failures.
        pages_->setCurrentWidget(noFailures_);
    } else {
        nothingMatchesText_->setText(
            filter_->kindGroup()
                ? QStringLiteral("No recorded command matches these filters. A connection deleted since it was used "
                                 "has no type any more, so it does not appear in a typed view.")
                : QStringLiteral("No recorded command matches these filters."));
        pages_->setCurrentWidget(nothingMatches_);
    }
    // Also runs when another page is chosen: an empty result deletes the old rows and empties
    // shownIDs_, so the next result is built afresh.
    rebuildRows(shown);

    if (shown.size() > maximumRows) {
        // With 620 matching entries this reads "Showing the newest 500 of 620."; with exactly 500
        // every entry has a row and the line is hidden.
        more_->setText(QStringLiteral("Showing the newest %1 of %2. Search or filter to reach older entries.")
                           .arg(maximumRows)
                           .arg(shown.size()));
        more_->show();
    } else {
        more_->hide();
    }

    // The newest entry stays in view for a person at the top; one who scrolled down stays put.
    const std::optional<QUuid> first = shown.isEmpty() ? std::nullopt : std::optional(shown.first()->id());
    // atTop_ still holds the position from before the rows were replaced, because rebuilding_
    // stopped its updates. At offset 3, which counts as the top, a new first entry scrolls to 0;
    // at offset 200 nothing moves. The first refresh and an empty result are left out.
    if (firstShown_ && first && first != firstID_ && atTop_) list_->verticalScrollBar()->setValue(0);
    firstID_ = first;
    firstShown_ = true;
}

// Replaces all the rows or none. The entry pointers are used only during this call; what a row
// needs later is copied into it.
void AutomationLogView::rebuildRows(const QList<AgentAuditEntry*>& shown) {
    QList<QUuid> ids;
    const qsizetype n = std::min<qsizetype>(shown.size(), maximumRows);
    ids.reserve(n);
    for (qsizetype i = 0; i < n; ++i) ids.append(shown.at(i)->id());
    // The same ids in the same order mean that the present rows still fit, so a refresh that
    // changed only a control builds nothing and does not disturb the scroll position.
    if (ids == shownIDs_) return;
    shownIDs_ = ids;
    // Rows are kept by position while the scroll position is; rebuilding them leaves the offset alone.
    QScrollBar* bar = list_->verticalScrollBar();
    const int offset = bar->value();
    rebuilding_ = true;
    // Deleted at once rather than later, so the old rows have left the layout before the new ones
    // are added and the range is worked out.
    for (AutomationLogRow* row : std::as_const(rows_)) delete row;
    rows_.clear();
    for (qsizetype i = 0; i < n; ++i) {
        auto* row = new AutomationLogRow(AutomationLogRowData::of(*shown.at(i)));
        ++g_logRowsBuilt;
        connect(row, &AutomationLogRow::contextMenuAsked, this, [this, row](const QPoint& at) {
            // The menu's parent is the view, not the row, so it survives if a refresh deletes the
            // row while it is open. popup() returns at once, and WA_DeleteOnClose disposes of the
            // menu afterwards.
            QMenu* menu = contextMenu(row->data(), this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        });
        rowColumn_->addWidget(row);
        // Shown now rather than on the next turn of the loop, so the range below counts it.
        row->show();
        rows_.append(row);
    }
    // The range follows the new rows at once (setting the flag again lays the area out), so
    // the offset is kept, not clamped to a list that is being refilled.
    list_->widget()->layout()->activate();
    list_->setWidgetResizable(true);
    // The scroll bar limits this to its new range: an offset of 900 becomes 300 if the shorter
    // list ends there.
    bar->setValue(offset);
    rebuilding_ = false;
}

// The actions capture their values by copy and have the view or its filter as receiver, so `e` may
// go away before one is chosen. An entry without a connection, workspace or caller name gets no
// item for it.
QMenu* AutomationLogView::contextMenu(const AutomationLogRowData& e, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (!e.connectionName.isEmpty()) {
        const QString name = e.connectionName;
        menu->addAction(logMenuText(QStringLiteral("Show Only ") + logQuoted(name)), this,
                        [this, name] { filter_->setConnection(name); });
    }
    if (!e.workspaceName.isEmpty()) {
        const QString name = e.workspaceName;
        menu->addAction(logMenuText(QStringLiteral("Show Only Workspace ") + logQuoted(name)), this,
                        [this, name] { filter_->setWorkspace(name); });
    }
    if (!e.caller.isEmpty()) {
        const QString name = e.caller;
        menu->addAction(logMenuText(QStringLiteral("Show Only Caller ") + logQuoted(name)), this,
                        [this, name] { filter_->setCaller(name); });
    }
    const AgentSource source = e.source;
    // Needs no test for emptiness, as every entry has a source; the menu therefore has at least
    // this one action.
    menu->addAction(QStringLiteral("Show Only ") + sourceLabel(source) + QStringLiteral(" Calls"), this,
                    [this, source] { filter_->setSource(source); });
    if (e.verbClass == AgentVerbClass::exec) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Open Command Transcript"), this, [this, e] { openTranscript(e); });
    }
    if (filter_->isFiltering()) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Reset Filters"), filter_, &AutomationLogFilter::resetAll);
    }
    return menu;
}

// Only the time is used, so what opens is the transcript of the whole day and not a single
// command.
void AutomationLogView::openTranscript(const AutomationLogRowData& entry) { CommandTranscript::open(entry.at); }

void AutomationLogView::confirmClear() {
    // One question at a time: confirmation_ is a QPointer that turns null when the closed box
    // deletes itself, and until then further clicks do nothing.
    if (confirmation_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear the automation log?"),
                                QStringLiteral("Clear the automation log?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearLogConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral("Removes every recorded command. This is the only record of what automation "
                                           "did with your connections, and it can\u2019t be undone."));
    QPushButton* clear = box->addButton(QStringLiteral("Clear Log"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel answers both Enter and Escape, so clearing takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // open() does not block, so the answer arrives through this signal. The clicked button is
    // compared because the result code of a box with custom buttons does not identify it.
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        if (box->clickedButton() == clear) filter_->clearLog();
    });
    confirmation_ = box;
    box->open();
}

#include "moc_AutomationLogView.cpp"
