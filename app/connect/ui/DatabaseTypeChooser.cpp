/*
 * Shows a searchable list of database kinds and reports the one chosen. The text of the search
 * field and selection_ are the state; render() derives the rows, the no-match page, the highlight
 * and the Continue button from them. Typing and arrow keys change the state and render again,
 * while a click in the list arrives through the selection model. Continue, Return and double-click
 * all end in choose(), dismissal ends in cancel(), and closing_ lets only the first of these take
 * effect.
 */
#include "connect/ui/DatabaseTypeChooser.h"

#include "telemetry/analytics/AnalyticsSeam.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/UiStyle.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

// The shown entries of the chooser, one row each.
class DatabaseTypeListModel : public QAbstractListModel {
public:
    // Custom roles start at Qt::UserRole to stay clear of Qt's own. The row delegate reads both.
    static constexpr int kindRole = Qt::UserRole;
    static constexpr int captionRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    // render() calls this after every click and arrow key, mostly with unchanged entries.
    // Returning early then avoids a reset, which would drop the view's selection and make it lay
    // out its rows again.
    void setEntries(const QList<DatabaseTypeEntry>& entries) {
        if (entries == entries_) return;
        beginResetModel();
        entries_ = entries;
        endResetModel();
    }
    const QList<DatabaseTypeEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A flat list: only the invisible root has rows, so a valid parent reports none.
        return parent.isValid() ? 0 : int(entries_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= entries_.size()) return {};
        const DatabaseTypeEntry& entry = entries_.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return displayName(entry.kind);
        case captionRole:
            return databaseTypeCaption(entry);
        // The kind travels as its stored string, which the delegate turns back with fromStored.
        case kindRole:
            return storedForm(entry.kind);
        // The row is read out as one element: name, then caption.
        case Qt::AccessibleTextRole:
            return QString(displayName(entry.kind) + QStringLiteral(", ") + databaseTypeCaption(entry));
        default:
            return {};
        }
    }

    // Accepts any number, including the -1 of an invalid index, and answers with no kind when the
    // row is out of range.
    std::optional<ConnectionKind> kindAt(int row) const {
        if (row < 0 || row >= entries_.size()) return std::nullopt;
        return entries_.at(row).kind;
    }

    // Gives -1 when the kind is filtered out, which render() takes as nothing to highlight.
    int rowOf(ConnectionKind kind) const {
        for (qsizetype i = 0; i < entries_.size(); ++i)
            if (entries_.at(i).kind == kind) return int(i);
        return -1;
    }

private:
    QList<DatabaseTypeEntry> entries_;
};

namespace {

constexpr int chooserIconSize = 28;
constexpr int chooserRowPadding = 2;
constexpr int chooserRowGap = 10;
constexpr int chooserRowInset = 6;

// sizeHint() and paint() both measure with these two fonts, so the reserved height matches the
// drawn text.
QFont chooserNameFont() { return UiStyle::font(13, QFont::DemiBold); }

QFont chooserCaptionFont() { return UiStyle::font(10); }

// Icon, then the name over the caption.
class DatabaseTypeRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Name and caption with one pixel between them. With font heights of 16 and 12 the text
        // takes 29, more than the 28 of the icon, so the row becomes 29 + 2 * 2 = 33 high. The
        // index plays no part, which keeps all rows equal as setUniformItemSizes requires.
        const int text = QFontMetrics(chooserNameFont()).height() + 1 + QFontMetrics(chooserCaptionFont()).height();
        return {option.rect.width(), std::max(chooserIconSize, text) + 2 * chooserRowPadding};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        // The style draws just the panel with its selection; name and caption are painted by hand
        // below.
        panel.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

        const auto kind = fromStored<ConnectionKind>(index.data(DatabaseTypeListModel::kindRole).toString());
        const QRect r = option.rect;
        const qreal iconTop = r.top() + (r.height() - chooserIconSize) / 2.0;
        const qreal iconLeft = r.left() + chooserRowInset;
        // The view paints its rows with one painter, so the font, pen and render hint set here
        // must be undone by the restore() at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A string that yields no kind leaves the icon's place blank; the text keeps its position.
        if (kind)
            paintGlyphTile(painter, QRectF(iconLeft, iconTop, chooserIconSize, chooserIconSize), symbolName(*kind),
                           kindColor(*kind), TileGlyph::kind);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        const QColor nameColor = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        const QColor captionColor = selected ? palette.color(QPalette::HighlightedText) : UiStyle::secondary(palette);
        const QFontMetrics nameMetrics(chooserNameFont());
        const QFontMetrics captionMetrics(chooserCaptionFont());
        const int textLeft = int(iconLeft) + chooserIconSize + chooserRowGap;
        // For a row from x = 0 to right() = 419, the text starts at 6 + 28 + 10 = 44 and gets 419
        // - 44 - 6 = 369 pixels. The lower bound of 0 keeps a very narrow row from giving a
        // negative width.
        const int textWidth = std::max(0, r.right() - textLeft - chooserRowInset);
        const int textHeight = nameMetrics.height() + 1 + captionMetrics.height();
        // Centres name, gap and caption as one block, so the pair stays level with the icon.
        const int top = r.top() + (r.height() - textHeight) / 2;
        painter->setFont(chooserNameFont());
        painter->setPen(nameColor);
        painter->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
        painter->setFont(chooserCaptionFont());
        painter->setPen(captionColor);
        painter->drawText(QRect(textLeft, top + nameMetrics.height() + 1, textWidth, captionMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          captionMetrics.elidedText(index.data(DatabaseTypeListModel::captionRole).toString(),
                                                    Qt::ElideRight, textWidth));
        painter->restore();
    }
};

// The available height leaves out space taken by system bars and docks. No primary screen gives no
// value, which sheetHeight() handles.
std::optional<int> primaryAvailableHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry().height();
}

}  // namespace

DatabaseTypeChooser::DatabaseTypeChooser(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("databaseTypeChooser"));
    setWindowTitle(QStringLiteral("Choose a Database"));
    setWindowModality(Qt::WindowModal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    QLabel* title = UiStyle::plainLabel(QStringLiteral("Choose a Database"));
    title->setObjectName(QStringLiteral("chooserTitle"));
    title->setFont(UiStyle::font(13, QFont::DemiBold));
    column->addWidget(title);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("chooserSearch"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(false);
    // Lets eventFilter() see the field's keys first, so the list can be driven while the typing
    // focus stays in the field.
    search_->installEventFilter(this);
    column->addWidget(search_);

    content_ = new QStackedWidget(this);
    model_ = new DatabaseTypeListModel(this);
    list_ = new QListView(content_);
    list_->setObjectName(QStringLiteral("chooserList"));
    // Setting a model gives the view a new selection model, so this has to come before the
    // connection to selectionModel() below.
    list_->setModel(model_);
    list_->setItemDelegate(new DatabaseTypeRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setContextMenuPolicy(Qt::NoContextMenu);
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_->addWidget(list_);
    noMatch_ = UiStyle::plainLabel(QString());
    noMatch_->setObjectName(QStringLiteral("chooserNoMatch"));
    noMatch_->setAlignment(Qt::AlignCenter);
    noMatch_->setWordWrap(true);
    // A long query is cut, never widens the sheet.
    noMatch_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    UiStyle::setTextColor(noMatch_, UiStyle::secondary(noMatch_->palette()));
    content_->addWidget(noMatch_);
    column->addWidget(content_, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("chooserCancel"));
    // Dialog buttons are auto-default otherwise, and Cancel would take over the Return key from
    // Continue when focused.
    cancel_->setAutoDefault(false);
    continue_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_->setObjectName(QStringLiteral("chooserContinue"));
    continue_->setDefault(true);
    footer->addWidget(cancel_);
    footer->addWidget(continue_);
    column->addLayout(footer);

    connect(search_, &QLineEdit::textChanged, this, &DatabaseTypeChooser::queryChanged);
    // Carries a choice made in the list itself back into selection_. Changes that render() makes
    // are skipped by the flag; without it they would overwrite selection_ and start render()
    // again.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (rendering_) return;
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        selection_ = rows.isEmpty() ? std::nullopt : model_->kindAt(rows.first().row());
        render();
    });
    // A row without a kind yields an empty list, which primaryAction() ignores.
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        QList<ConnectionKind> kinds;
        if (const auto kind = model_->kindAt(index.row())) kinds.append(*kind);
        primaryAction(kinds);
    });
    connect(continue_, &QPushButton::clicked, this, [this] { choose(selection_, QStringLiteral("continue")); });
    connect(cancel_, &QPushButton::clicked, this, &DatabaseTypeChooser::cancel);

    // The first look: every row, nothing selected (the selection follows only typing).
    render();
    // Comes last in the constructor and fixes the size from the primary screen; a later call can
    // fit the sheet to another one.
    fitToScreen(primaryAvailableHeight());
}

int DatabaseTypeChooser::sheetHeight(std::optional<int> availableHeight) {
    if (!availableHeight) return 548;
    // An available height of 1040 gives 920, cut to 548; 600 gives 480; 400 gives 280, raised to
    // 360.
    return std::clamp(*availableHeight - 120, 360, 548);
}

void DatabaseTypeChooser::fitToScreen(std::optional<int> availableHeight) {
    setFixedSize(sheetWidth, sheetHeight(availableHeight));
}

QString DatabaseTypeChooser::query() const { return search_->text(); }

// Worked out from the field's text on each call and never cached, so choose() and moveSelection()
// judge by what is typed at that moment.
QList<DatabaseTypeEntry> DatabaseTypeChooser::filteredEntries() const { return filteredDatabaseTypeEntries(query()); }

// The first render() may hide the selected row, yet selection_ survives because the selection
// handler is muted meanwhile. keepSelectionVisible() can therefore still start from the old kind,
// and renders once more with the result.
void DatabaseTypeChooser::queryChanged() {
    render();
    keepSelectionVisible();
}

void DatabaseTypeChooser::keepSelectionVisible() {
    setSelection(keptVisibleDatabaseType(selection_, filteredEntries()));
}

void DatabaseTypeChooser::moveSelection(int step) {
    const QList<DatabaseTypeEntry> shown = filteredEntries();
    // With no rows shown, selection_ is left untouched.
    if (shown.isEmpty()) return;
    setSelection(movedDatabaseTypeSelection(selection_, step, shown));
}

QString DatabaseTypeChooser::searched() const {
    // As typed: spaces alone count as a search.
    return query().isEmpty() ? QStringLiteral("false") : QStringLiteral("true");
}

void DatabaseTypeChooser::choose(std::optional<ConnectionKind> kind, const QString& method) {
    // Continue or Return may arrive with nothing selected, and a second trigger may come while the
    // sheet is already closing; both stop here.
    if (!kind || closing_) return;
    // selection_ can name a kind that the query hides, and such a kind must not be handed on.
    if (!databaseTypeShown(*kind, filteredEntries())) return;
    // Set before the event and the signal, so a slot that calls choose() or cancel() again finds
    // the sheet closing and nothing is reported twice.
    closing_ = true;
    AnalyticsSeam::shared()->send(QStringLiteral("DatabaseTypeChosen"),
                                  {{QStringLiteral("ConnectionType"), storedForm(*kind)},
                                   {QStringLiteral("Method"), method},
                                   {QStringLiteral("Searched"), searched()}});
    Q_EMIT kindChosen(*kind);
    accept();
}

void DatabaseTypeChooser::primaryAction(const QList<ConnectionKind>& kinds) {
    if (kinds.isEmpty()) return;
    choose(kinds.first(), QStringLiteral("double-click"));
}

void DatabaseTypeChooser::cancel() {
    if (closing_) return;
    closing_ = true;
    AnalyticsSeam::shared()->send(QStringLiteral("DatabaseChooserCancelled"),
                                  {{QStringLiteral("Searched"), searched()}});
    // Names the base class on purpose: the override of reject() leads back to cancel(), which
    // would return at the closing_ check and leave the sheet open.
    QDialog::reject();
}

void DatabaseTypeChooser::reject() { cancel(); }

// Does not check that the kind is shown; for a hidden one render() simply highlights nothing and
// disables Continue.
void DatabaseTypeChooser::setSelection(std::optional<ConnectionKind> kind) {
    selection_ = kind;
    render();
}

void DatabaseTypeChooser::render() {
    const QList<DatabaseTypeEntry> shown = filteredEntries();
    // Raised before the model is touched and lowered after the last selection change. A return
    // added in between would leave it set, and clicks in the list would then be ignored.
    rendering_ = true;
    model_->setEntries(shown);
    if (shown.isEmpty()) {
        noMatch_->setText(QStringLiteral("No database matches \u201C") + query() + QStringLiteral("\u201D."));
        content_->setCurrentWidget(noMatch_);
    } else {
        content_->setCurrentWidget(list_);
    }
    // -1 covers both no selection and a selection that the query hides.
    const int row = selection_ ? model_->rowOf(*selection_) : -1;
    if (row >= 0) {
        const QModelIndex index = model_->index(row);
        // Moves the current item together with the selection, so the view's own keyboard
        // navigation continues from this row.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        list_->scrollTo(index);
    } else {
        list_->selectionModel()->clear();
    }
    rendering_ = false;
    // Follows the highlighted row rather than selection_, so the button is off while the selected
    // kind is filtered out.
    continue_->setEnabled(row >= 0);
}

bool DatabaseTypeChooser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the numeric keypad carries the keypad modifier, as do the arrow keys on macOS.
        // Masking it lets them count as plain keys, while combinations with Shift, Control or Alt
        // pass on to the field.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Down:
                moveSelection(+1);
                return true;
            case Qt::Key_Up:
                moveSelection(-1);
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                choose(selection_, QStringLiteral("return"));
                // Consumed even when choose() did nothing; passed on, the key could also press the
                // default Continue button.
                return true;
            default:
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DatabaseTypeChooser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Typing can start at once, and the arrow keys work because the filter sits on this field.
    search_->setFocus(Qt::OtherFocusReason);
}

#include "moc_DatabaseTypeChooser.cpp"
