/*
 * A button that shows the chosen credential and opens a searchable popover to change it. The given
 * sections are reduced to ids and texts; groups() filters them by query_ into rows, and fillList
 * turns the rows into buttons, replacing the whole list each time. The selection is an optional id
 * that currentOption reads as none, ask or a credential. The highlight is separate: it follows
 * keyboard and mouse and becomes the selection only through pick(), the one place that emits
 * selectionChanged.
 */
#include "security/ui/CredentialPicker.h"

#include "library/records/Credential.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Spaces and tabs only, not line breaks.
QString trimBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t'))) ++start;
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) --end;
    return text.mid(start, end - start);
}

}  // namespace

CredentialPicker::CredentialPicker(Selection selection, const QList<Section>& sections, bool allowsAskWhenConnecting,
                                   const QUuid& askWhenConnectingTag, bool offersNewCredential, QWidget* parent)
    : QPushButton(parent),
      selection_(selection),
      allowsAsk_(allowsAskWhenConnecting),
      askTag_(askWhenConnectingTag),
      offersNewCredential_(offersNewCredential) {
    setObjectName(QStringLiteral("credentialPicker"));
    setAccessibleName(QStringLiteral("Credential"));
    setToolTip(QStringLiteral("Choose a credential, or type to search"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(6);
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(SymbolCatalog::pixmap(QStringLiteral("chevron.up.chevron.down"), 9,
                                             UiStyle::secondary(palette()), devicePixelRatioF()));
    line->addWidget(titleLabel_, 1);
    line->addSpacing(4);
    line->addWidget(chevron);
    // The 16 is the two side margins of 8, which leaves 150 to 220 pixels for the content.
    setMinimumWidth(150 + 16);
    setMaximumWidth(220 + 16);
    // Has to follow the creation of titleLabel_, which refreshTitle writes to.
    setSections(sections);
    connect(this, &QPushButton::clicked, this, &CredentialPicker::togglePopover);
}

CredentialPicker::~CredentialPicker() = default;

QString CredentialPicker::typeDisplayName(CredentialType type) {
    switch (type) {
    case CredentialType::usernamePassword:
        return QStringLiteral("Username & Password");
    case CredentialType::sshKey:
        return QStringLiteral("SSH Private Key");
    case CredentialType::accessKeySecret:
        return QStringLiteral("Access Key & Secret");
    case CredentialType::apiToken:
        return QStringLiteral("API Token");
    }
    return QStringLiteral("Username & Password");
}

void CredentialPicker::setSelection(const Selection& selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    refreshTitle();
    if (isOpen()) fillList();
}

// Only id, label and identity are taken and null entries are skipped, so no Credential pointer is
// held afterwards. A credential renamed later shows its new label once this is called again.
void CredentialPicker::setSections(const QList<Section>& sections) {
    sections_.clear();
    for (const Section& s : sections) {
        EntrySection copy{s.type, {}};
        for (const Credential* c : s.credentials)
            if (c) copy.entries.append({c->id(), c->label(), c->identity()});
        sections_.append(copy);
    }
    refreshTitle();
    if (isOpen()) {
        // Comes before the refill, since the highlighted row may have gone with the old sections
        // and fillList draws whatever is highlighted.
        keepHighlightVisible();
        fillList();
    }
}

// The selection is left alone: one already set to ask keeps its title even when that row is no
// longer offered.
void CredentialPicker::setAllowsAskWhenConnecting(bool allows) {
    allowsAsk_ = allows;
    if (isOpen()) fillList();
}

CredentialPicker::Option CredentialPicker::currentOption() const {
    if (!selection_) return {};
    // The tag has to differ from every credential's id, or that credential would be read as ask.
    if (*selection_ == askTag_) return {Option::Case::ask, {}};
    return Option::credential(*selection_);
}

QString CredentialPicker::buttonTitle() const {
    const Option current = currentOption();
    switch (current.kind) {
    case Option::Case::none:
        return QStringLiteral("None");
    case Option::Case::ask:
        return QStringLiteral("Ask When Connecting");
    case Option::Case::credential:
        // The label is looked up by id in all sections. A selected id that is in none of them
        // shows missingTitle and stays selected.
        for (const EntrySection& s : sections_)
            for (const Entry& e : s.entries)
                if (e.id == current.id) return e.label;
        return QString::fromLatin1(missingTitle);
    }
    return QStringLiteral("None");
}

// Matches when any one text contains the query, ignoring case and outer blanks: "  PASS " is
// compared as "pass" and is found in "Username & Password". A blank query matches everything.
bool CredentialPicker::matchesQuery(const QStringList& texts) const {
    const QString q = trimBlanks(query_).toLower();
    if (q.isEmpty()) return true;
    for (const QString& t : texts)
        if (t.toLower().contains(q)) return true;
    return false;
}

QList<CredentialPicker::Group> CredentialPicker::groups() const {
    QList<Group> out;
    Group special;
    if (matchesQuery({QStringLiteral("None")})) special.rows.append({Option{}, QStringLiteral("None"), std::nullopt});
    // The second string is not displayed; it lets the row be found by words such as "login".
    if (allowsAsk_ && matchesQuery({QStringLiteral("Ask When Connecting"), QStringLiteral("username password login")}))
        special.rows.append({Option{Option::Case::ask, {}}, QStringLiteral("Ask When Connecting"),
                             QStringLiteral("Type a username and password each time")});
    if (!special.rows.isEmpty()) out.append(special);
    for (const EntrySection& s : sections_) {
        Group g{typeDisplayName(s.type), {}};
        // The type's name counts as a text of each of its rows, so the query "ssh" keeps the whole
        // SSH Private Key group.
        for (const Entry& e : s.entries)
            if (matchesQuery({e.label, e.identity, typeDisplayName(s.type)}))
                g.rows.append({Option::credential(e.id), e.label,
                               e.identity.isEmpty() ? std::nullopt : std::optional<QString>(e.identity)});
        // A group without a match is dropped, so no header stands over an empty list.
        if (!g.rows.isEmpty()) out.append(g);
    }
    return out;
}

QList<CredentialPicker::Row> CredentialPicker::visibleRows() const {
    QList<Row> rows;
    for (const Group& g : groups()) rows.append(g.rows);
    return rows;
}

void CredentialPicker::setQuery(const QString& query) {
    if (query_ == query) return;
    // Stored before the search field is written: setText emits textChanged, which calls this
    // method again and stops at the equality test above.
    query_ = query;
    if (search_ && search_->text() != query) search_->setText(query);
    keepHighlightVisible();
    if (isOpen()) fillList();
}

// Keeps the highlight while its row passes the filter and otherwise moves it to the first row, so
// Return after typing picks the first match. With no rows there is no highlight, and Return picks
// nothing.
void CredentialPicker::keepHighlightVisible() {
    const QList<Row> rows = visibleRows();
    for (const Row& r : rows)
        if (highlighted_ && r.option == *highlighted_) return;
    highlighted_ = rows.isEmpty() ? std::nullopt : std::optional<Option>(rows.first().option);
}

void CredentialPicker::moveHighlight(int step) {
    const QList<Row> rows = visibleRows();
    if (rows.isEmpty()) return;
    qsizetype target = -1;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (highlighted_ && rows[i].option == *highlighted_) {
            target = i + step;
            break;
        }
    // A negative target means either that the highlight is not among the rows or that Up was
    // pressed on row 0; the search tells the two apart. Only in the first case does Down start at
    // the first row and Up at the last.
    if (target < 0 && !(highlighted_ &&
                        std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.option == *highlighted_; })))
        target = step > 0 ? 0 : rows.size() - 1;
    // The ends hold and do not wrap: with three rows, Down on row 2 gives 3 and stays at 2, and Up
    // on row 0 gives -1 and stays at 0.
    target = std::clamp<qsizetype>(target, 0, rows.size() - 1);
    highlighted_ = rows[target].option;
    if (isOpen()) fillList();
}

void CredentialPicker::togglePopover() {
    // Each opening starts with an empty query and the highlight on the current selection.
    query_.clear();
    highlighted_ = currentOption();
    if (isOpen()) {
        closePopover();
        return;
    }
    isOpen_ = true;
    buildPopover();
}

void CredentialPicker::pick(const Option& option) {
    switch (option.kind) {
    case Option::Case::none:
        selection_ = std::nullopt;
        break;
    case Option::Case::ask:
        selection_ = askTag_;
        break;
    case Option::Case::credential:
        selection_ = option.id;
        break;
    }
    refreshTitle();
    // Closed before the signal goes out, so a handler that calls setSelection or setSections finds
    // no open list to refill.
    closePopover();
    Q_EMIT selectionChanged(selection_);
}

void CredentialPicker::pickHighlighted() {
    if (highlighted_) pick(*highlighted_);
}

void CredentialPicker::refreshTitle() {
    const QString title = buttonTitle();
    // The label is cut in the middle to 220 - 9 - 10 = 201 pixels; the full title remains in the
    // accessible description.
    titleLabel_->setText(titleLabel_->fontMetrics().elidedText(title, Qt::ElideMiddle, 220 - 9 - 10));
    setAccessibleDescription(title);
}

void CredentialPicker::closePopover() {
    // Cleared before hide(), because hiding sends a Hide event through eventFilter, which takes it
    // for an outside dismissal while isOpen_ is set.
    isOpen_ = false;
    if (popover_) {
        popover_->hide();
        // Deletion is deferred because the call can come from inside the popover, with a row's
        // click or the search field's Return still being handled.
        popover_->deleteLater();
    }
    // The popover lives on until the event loop deletes it. With the pointers null, a refill
    // already queued by eventFilter does nothing, since fillList returns when scroll_ is null.
    popover_ = nullptr;
    search_ = nullptr;
    scroll_ = nullptr;
    list_ = nullptr;
    rowButtons_.clear();
}

// The popover is made anew for each opening, so its search field starts as empty as the query that
// togglePopover cleared.
void CredentialPicker::buildPopover() {
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setObjectName(QStringLiteral("credentialPopover"));
    popover_->setFrameShape(QFrame::StyledPanel);
    popover_->setFixedWidth(300);
    // The filter watches for the Hide event that tells of a dismissal from outside.
    popover_->installEventFilter(this);
    auto* column = new QVBoxLayout(popover_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    search_ = new QLineEdit(popover_);
    search_->setObjectName(QStringLiteral("credentialSearch"));
    search_->setPlaceholderText(QStringLiteral("Search credentials"));
    // The filter gets the keys before the line edit does, so the list can be driven while the
    // focus stays in the search field.
    search_->installEventFilter(this);
    auto* searchBox = new QWidget(popover_);
    auto* searchLine = new QVBoxLayout(searchBox);
    searchLine->setContentsMargins(8, 8, 8, 8);
    searchLine->addWidget(search_);
    column->addWidget(searchBox);
    auto divider = [this] {
        auto* d = new QFrame(popover_);
        d->setFrameShape(QFrame::HLine);
        return d;
    };
    column->addWidget(divider());
    scroll_ = new QScrollArea(popover_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(320);
    column->addWidget(scroll_);
    column->addWidget(divider());
    auto* create = new QPushButton(QStringLiteral("New Credential…"), popover_);
    create->setObjectName(QStringLiteral("newCredentialEntry"));
    create->setFlat(true);
    create->setIcon(SymbolCatalog::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)));
    create->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 12px;"));
    column->addWidget(create);
    // Without a host action the entry would do nothing: it is left out.
    create->setVisible(offersNewCredential_);
    connect(create, &QPushButton::clicked, this, [this] {
        closePopover();
        // After the popover has started to close, so the host's sheet comes up on its own.
        QPointer<CredentialPicker> self(this);
        // With the picker as context, the timer is dropped if the picker is destroyed first. The
        // flag is read again when it fires.
        QTimer::singleShot(0, this, [self] {
            if (self && self->offersNewCredential_) Q_EMIT self->newCredentialRequested();
        });
    });
    connect(search_, &QLineEdit::textChanged, this, &CredentialPicker::setQuery);
    fillList();
    popover_->move(mapToGlobal(QPoint(0, height())));
    popover_->show();
    search_->setFocus(Qt::PopupFocusReason);
}

void CredentialPicker::fillList() {
    if (!scroll_) return;
    // These buttons are deleted with the old list further down, so the pointers to them go first.
    rowButtons_.clear();
    list_ = new QWidget;
    auto* stack = new QVBoxLayout(list_);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(0);
    const QList<Group> all = groups();
    const Option current = currentOption();
    // A blank query always matches the None row, so an empty result means that something was
    // typed.
    if (all.isEmpty()) {
        auto* none =
            new QLabel(QStringLiteral("No credentials match “") + trimBlanks(query_) + QStringLiteral("”."), list_);
        none->setObjectName(QStringLiteral("noMatch"));
        none->setTextFormat(Qt::PlainText);
        none->setWordWrap(true);
        none->setContentsMargins(12, 12, 12, 12);
        UiStyle::setTextColor(none, UiStyle::secondary(none->palette()));
        stack->addWidget(none);
    }
    QPushButton* highlightedButton = nullptr;
    for (const Group& g : all) {
        if (g.title) {
            auto* header = new QLabel(*g.title, list_);
            header->setTextFormat(Qt::PlainText);
            header->setFont(UiStyle::font(11, QFont::DemiBold));
            header->setContentsMargins(12, 8, 12, 2);
            UiStyle::setTextColor(header, UiStyle::secondary(header->palette()));
            stack->addWidget(header);
        }
        for (const Row& r : g.rows) {
            // Highlight and selection are drawn apart, the first as a coloured background and the
            // second as a check mark; one row can carry both.
            const bool lit = highlighted_ && *highlighted_ == r.option;
            QString text = (r.option == current ? QStringLiteral("✓ ") : QStringLiteral("    ")) + r.title;
            if (r.subtitle) text += QLatin1Char('\n') + *r.subtitle;
            auto* button = new QPushButton(text, list_);
            button->setFlat(true);
            button->setCheckable(true);
            button->setChecked(r.option == current);
            button->setAccessibleName(r.subtitle ? r.title + QStringLiteral(", ") + *r.subtitle : r.title);
            QString style = QStringLiteral("text-align: left; padding: 4px 8px; margin: 0 4px; border-radius: 5px;");
            if (lit) style += QStringLiteral("background: %1; color: white;").arg(UiStyle::accent(palette()).name());
            button->setStyleSheet(style);
            button->setAttribute(Qt::WA_Hover);
            // Lets eventFilter see the mouse enter the row, which moves the highlight there.
            button->installEventFilter(this);
            const Option option = r.option;
            connect(button, &QPushButton::clicked, this, [this, option] { pick(option); });
            rowButtons_.append({r.option, button});
            if (lit) highlightedButton = button;
            stack->addWidget(button);
        }
    }
    stack->addStretch(1);
    // The scroll area owns its widget and deletes the previous list here. Code running inside an
    // event of a row button must therefore defer its call to fillList.
    scroll_->setWidget(list_);
    // A replaced list starts at the top, so the highlighted row is scrolled back into view.
    if (highlightedButton) scroll_->ensureWidgetVisible(highlightedButton, 0, 0);
}

bool CredentialPicker::eventFilter(QObject* watched, QEvent* event) {
    // Return and the vertical arrows are consumed here; other keys go on to the search field and
    // edit the query.
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pickHighlighted();
            return true;
        }
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            moveHighlight(key == Qt::Key_Down ? 1 : -1);
            return true;
        }
    }
    if (watched == popover_ && event->type() == QEvent::Hide && isOpen_) {
        // Dismissed by a click outside.
        QTimer::singleShot(0, this, [this] {
            if (popover_ && !popover_->isVisible()) closePopover();
        });
    }
    if (event->type() == QEvent::Enter)
        for (const auto& [option, button] : rowButtons_)
            if (button == watched && !(highlighted_ && *highlighted_ == option)) {
                highlighted_ = option;
                // Refilling at once would delete the button whose Enter event is being delivered.
                // The new button under the pointer carries the same option, so its own Enter event
                // changes nothing and the refills do not repeat.
                QTimer::singleShot(0, this, [this] { fillList(); });
                break;
            }
    return QPushButton::eventFilter(watched, event);
}

#include "moc_CredentialPicker.cpp"
