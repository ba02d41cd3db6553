/*
 * Feeds typing and menu choices to the tab's search model and redraws itself from what the model
 * then holds. A keystroke goes to setSearchText, a menu pick through writeOptions to
 * setSearchOptions; the model's change signals come back, run the name search and call refresh.
 * The widgets keep no search state of their own, so changes made elsewhere show up the same way.
 * refresh can write to the widgets without looping because the menu handlers listen to triggered,
 * which setChecked doesn't emit, and because the text is written only when it differs.
 */
#include "database/ui/DatabaseSearchField.h"

#include "database/tab/DatabaseTabModel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString searchDot = QStringLiteral(" \u00B7 ");

QString searchMatchName(DBSearchMatch match) {
    switch (match) {
    case DBSearchMatch::fuzzy:
        return QStringLiteral("Fuzzy match");
    case DBSearchMatch::containing:
        return QStringLiteral("Containing");
    case DBSearchMatch::beginsWith:
        return QStringLiteral("Beginning with");
    case DBSearchMatch::endsWith:
        return QStringLiteral("Ending with");
    case DBSearchMatch::regex:
        return QStringLiteral("Regular expression");
    }
    // Reached by a value that none of the cases names, such as one cast from an int; the null
    // string then leaves an empty label.
    return {};
}

// The menu shows these words as they are, while summary lowers them, so a change of wording here
// reaches both.
QString searchCaseName(bool ignoreCase) {
    return ignoreCase ? QStringLiteral("Ignoring Case") : QStringLiteral("Matching Case");
}

// The rounded box behind the symbol, the text and the buttons.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the 1-wide outline on whole pixels: a 100-wide box gets edges
        // at 0.5 and 99.5, and the strokes cover 0 to 1 and 99 to 100. Without it half of each
        // stroke would fall outside the widget and be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, UiStyle::withOpacity(UiStyle::textBackground(palette()), 0.55));
        p.setPen(QPen(UiStyle::separator(palette()), 1));
        p.drawPath(path);
    }
};

QToolButton* searchSymbolButton(const QString& symbol, const QString& tip, const QColor& tint, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(SymbolCatalog::icon(symbol, 11, tint));
    b->setIconSize(QSize(11, 11));
    b->setToolTip(tip);
    // A tool button with a menu gets a small arrow from the style; with an 11-pixel icon and no
    // padding it would crowd the symbol, so it is given no image and no width.
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"
                                    "QToolButton::menu-indicator { image: none; width: 0; }"));
    return b;
}

}  // namespace

// Builds all child widgets before looking at the model, so the accessors return real widgets even
// when the model is null. The wiring comes last and ends with one refresh, which takes over
// whatever text and options the model already has.
DatabaseSearchField::DatabaseSearchField(DatabaseTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 6);
    outer->setSpacing(4);

    auto* box = new SearchBox(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(7, 4, 7, 4);
    row->setSpacing(5);
    auto* glass = new QLabel(box);
    glass->setPixmap(SymbolCatalog::pixmap(QStringLiteral("magnifyingglass"), 11, UiStyle::secondary(palette()),
                                           devicePixelRatioF()));
    row->addWidget(glass);
    text_ = new QLineEdit(box);
    text_->setFrame(false);
    text_->setFont(UiStyle::font(12));
    text_->setPlaceholderText(QStringLiteral("Find tables, columns…"));
    text_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    row->addWidget(text_, 1);
    clear_ = searchSymbolButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear the search"),
                                UiStyle::secondary(palette()), box);
    row->addWidget(clear_);
    options_ = searchSymbolButton(QStringLiteral("slider.horizontal.3"), QStringLiteral("Search options"),
                                  palette().color(QPalette::WindowText), box);
    // A plain click opens the menu at once, as the button has no action of its own.
    options_->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(options_);
    outer->addWidget(box);

    summary_ = new QLabel(this);
    summary_->setTextFormat(Qt::PlainText);
    summary_->setFont(UiStyle::font(10.5));
    summary_->setContentsMargins(2, 0, 0, 0);
    UiStyle::setTextColor(summary_, UiStyle::secondary(palette()));
    outer->addWidget(summary_);

    // Owned by the field, because QToolButton::setMenu doesn't take ownership of the menu it is
    // given.
    menu_ = new QMenu(this);
    menu_->addSection(QStringLiteral("Find"));
    // "&&": a single ampersand in a menu item marks its shortcut letter.
    tables_ = menu_->addAction(QStringLiteral("Tables && Views"));
    tables_->setCheckable(true);
    columns_ = menu_->addAction(QStringLiteral("Columns"));
    columns_->setCheckable(true);
    menu_->addSection(QStringLiteral("Match"));
    // An action group is exclusive by default, so picking one match kind unchecks the one before
    // it.
    auto* matchGroup = new QActionGroup(menu_);
    for (DBSearchMatch m : {DBSearchMatch::fuzzy, DBSearchMatch::containing, DBSearchMatch::beginsWith,
                            DBSearchMatch::endsWith, DBSearchMatch::regex}) {
        QAction* a = menu_->addAction(searchMatchName(m));
        a->setCheckable(true);
        // The enum value travels with the action, so both the click handler and refresh find the
        // kind from the action itself and not from its place in the menu.
        a->setData(int(m));
        matchGroup->addAction(a);
        matches_.append(a);
    }
    menu_->addSection(QStringLiteral("Case"));
    auto* caseGroup = new QActionGroup(menu_);
    ignoreCase_ = menu_->addAction(searchCaseName(true));
    matchCase_ = menu_->addAction(searchCaseName(false));
    for (QAction* a : {ignoreCase_, matchCase_}) {
        a->setCheckable(true);
        caseGroup->addAction(a);
    }
    menu_->addSeparator();
    rowSearch_ = menu_->addAction(QStringLiteral("Search Row Data…"));
    options_->setMenu(menu_);

    // Without a model the field stays an unconnected shell: typing changes nothing but the line
    // edit, and the summary stays empty.
    if (!model_) return;
    DatabaseTabModel* m = model_;
    // Each writes the whole options value; an equal value notifies nothing, so choosing what is
    // already chosen starts nothing.
    const auto writeOptions = [this](const std::function<void(DBSearchOptions&)>& change) {
        // These handlers live as long as the field, which may outlast the model; the QPointer is
        // null by then and the choice is dropped.
        if (!model_) return;
        // Works on a copy, so that setSearchOptions can compare the new value with the one it
        // still holds.
        DBSearchOptions o = model_->search().searchOptions();
        change(o);
        model_->search().setSearchOptions(o);
    };
    connect(tables_, &QAction::triggered, this,
            [writeOptions](bool on) { writeOptions([on](DBSearchOptions& o) { o.includeTables = on; }); });
    connect(columns_, &QAction::triggered, this,
            [writeOptions](bool on) { writeOptions([on](DBSearchOptions& o) { o.includeColumns = on; }); });
    for (QAction* a : matches_)
        connect(a, &QAction::triggered, this, [writeOptions, a] {
            writeOptions([a](DBSearchOptions& o) { o.match = DBSearchMatch(a->data().toInt()); });
        });
    connect(ignoreCase_, &QAction::triggered, this,
            [writeOptions] { writeOptions([](DBSearchOptions& o) { o.ignoreCase = true; }); });
    connect(matchCase_, &QAction::triggered, this,
            [writeOptions] { writeOptions([](DBSearchOptions& o) { o.ignoreCase = false; }); });
    connect(rowSearch_, &QAction::triggered, &m->search(), &DatabaseSearchModel::startRowSearch);
    // The model is the context object here and for the text below, so both connections end with it
    // and the raw pointer in the lambdas is never used after its destruction.
    connect(clear_, &QToolButton::clicked, m, [m] { m->search().setSearchText(QString()); });
    connect(text_, &QLineEdit::textChanged, m, [m](const QString& t) { m->search().setSearchText(t); });

    // The name search follows every change of its inputs after the field is made, not before.
    connect(&m->search(), &DatabaseSearchModel::searchTextChanged, this, [this] {
        if (model_) model_->search().runNameSearch();
        refresh();
    });
    connect(&m->search(), &DatabaseSearchModel::searchOptionsChanged, this, [this] {
        if (model_) model_->search().runNameSearch();
        refresh();
    });
    connect(&m->search(), &DatabaseSearchModel::rowHitsChanged, this, &DatabaseSearchField::refresh);
    // The metadata object itself can be replaced, so the watch has to move to the new one before
    // refresh reads its loaded state.
    connect(&m->connectionState(), &DatabaseConnectionState::metadataChanged, this, [this] {
        refreshMetadataWatch();
        refresh();
    });
    refreshMetadataWatch();
    refresh();
}

// Keeps at most one connection to the loaded signal. Without the disconnect, every metadata change
// would add another, and an earlier object that is still alive would go on triggering refreshes.
// The first call passes an empty connection handle, for which disconnect does nothing.
void DatabaseSearchField::refreshMetadataWatch() {
    disconnect(metadataWatch_);
    if (model_ && model_->connectionState().metadata())
        metadataWatch_ = connect(model_->connectionState().metadata(), &SchemaMetadata::isLoadedChanged, this,
                                 &DatabaseSearchField::refresh);
}

// With both targets on, fuzzy matching and case ignored, this gives "Find tables & views, columns
// · fuzzy match · ignoring case". Once row hits are present, the targets and the match kind are
// left out and the line reads "Find row data · containing · ignoring case".
QString DatabaseSearchField::summary(const DatabaseTabModel& model) {
    const DBSearchOptions& o = model.search().searchOptions();
    const QString caseText = searchCaseName(o.ignoreCase).toLower();
    if (model.search().rowHits())
        return QStringLiteral("Find row data") + searchDot + QStringLiteral("containing") + searchDot + caseText;
    QStringList targets;
    if (o.includeTables) targets << QStringLiteral("tables & views");
    if (o.includeColumns) targets << QStringLiteral("columns");
    const QString what = targets.isEmpty() ? QStringLiteral("nothing (enable a type in the options)")
                                           : targets.join(QStringLiteral(", "));
    return QStringLiteral("Find ") + what + searchDot + searchMatchName(o.match).toLower() + searchDot + caseText;
}

// Copies the model's state into the widgets and writes nothing to the model's options.
void DatabaseSearchField::refresh() {
    if (!model_) return;
    const DatabaseTabModel& m = *model_;
    const bool hasText = !m.search().searchText().isEmpty();
    // While the user types, the two texts are already equal. Setting the text anyway would throw
    // the cursor to the end, which would spoil typing in the middle of a word.
    if (text_->text() != m.search().searchText()) text_->setText(m.search().searchText());
    clear_->setVisible(hasText);
    summary_->setVisible(hasText);
    summary_->setText(hasText ? summary(m) : QString());
    const DBSearchOptions& o = m.search().searchOptions();
    tables_->setChecked(o.includeTables);
    columns_->setChecked(o.includeColumns);
    for (QAction* a : matches_) a->setChecked(DBSearchMatch(a->data().toInt()) == o.match);
    ignoreCase_->setChecked(o.ignoreCase);
    matchCase_->setChecked(!o.ignoreCase);
    // Row search needs both a text and a loaded schema; metadata may be null, so it is tested
    // before isLoaded is called.
    rowSearch_->setEnabled(hasText && m.connectionState().metadata() && m.connectionState().metadata()->isLoaded());
}

#include "moc_DatabaseSearchField.cpp"
