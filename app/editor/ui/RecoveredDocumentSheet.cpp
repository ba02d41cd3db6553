/*
 * Asks the user what to do with unsaved edits recovered from a draft, and on request shows them
 * beside the document's text. The presenter follows the session's recovery offer: it opens a sheet
 * for an offer and takes the sheet down when that offer goes or another replaces it. The sheet
 * works on its own copy of the offer, and its three answers end in finish(), which raises the flag
 * that reject and closeEvent wait for. Clearing the offer from an answer can lead back into the
 * presenter while the sheet's slot is still running, so the presenter must not delete the sheet at
 * once. The comparison decides nothing.
 */
#include "editor/ui/RecoveredDocumentSheet.h"

#include "common/text/DateFormat.h"
#include "common/MonospaceFont.h"
#include "common/threads/WhileAlive.h"
#include "connect/ssh/InteractiveAuth.h"
#include "editor/document/DraftSettlement.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/ui/ConflictComparisonSheet.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One slot for the whole process, handed out by reference so that installSideBySideView writes
// what the comparison's constructor later reads. It is empty until a view is installed, and an
// empty slot selects the plain columns.
RecoveredEditsDiffSheet::SideBySideView& recoveredSideBySideSlot() {
    static RecoveredEditsDiffSheet::SideBySideView view;
    return view;
}

QFrame* recoveredDivider(QFrame::Shape shape, QWidget* parent) {
    return new Divider(shape == QFrame::HLine ? Qt::Horizontal : Qt::Vertical, parent, Divider::Box::roomy,
                       Divider::Tint::separator);
}

// The parent is set before the colour is worked out, because the secondary colour comes from the
// label's own palette, which a child widget inherits. Wrapping is on by default; the comparison's
// footer turns it off again.
QLabel* recoveredLabel(const QString& text, qreal points, QFont::Weight weight, bool secondary, QWidget* parent) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(UiStyle::font(points, weight));
    label->setWordWrap(true);
    if (secondary) {
        UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    }
    return label;
}

// The pixmap is drawn for the parent's pixel ratio, or 1.0 without a parent. A pixmap does not
// tell which symbol it shows, so the name is kept as a property on the label.
QLabel* recoveredSymbol(const QString& name, qreal size, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolCatalog::pixmap(name, size, tint, parent ? parent->devicePixelRatioF() : 1.0));
    label->setProperty("orvelSymbol", name);
    return label;
}

QPlainTextEdit* recoveredPlainColumn(const QString& text, QWidget* parent) {
    auto* column = new QPlainTextEdit(parent);
    column->setReadOnly(true);
    // Without wrapping, a long line scrolls sideways instead of taking several rows, which would
    // push the two columns out of step.
    column->setLineWrapMode(QPlainTextEdit::NoWrap);
    column->setFrameShape(QFrame::NoFrame);
    column->setFont(monospaceFont());
    // A draft of one long line would hold the window while Qt lays it out whole.
    column->setPlainText(withLongLinesSegmented(text));
    return column;
}

// Converts to local time before splitting, so date and time belong to the same local moment: 23:30
// UTC on 4 March reads as 5 March, 01:30, two hours east of UTC.
QString recoveredDate(const QDateTime& moment) {
    const QLocale locale;
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), DateFormat::mediumDatePattern(locale)) + QStringLiteral(" at ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace

// True only when two baselines were compared and differ. A draft without a baseline, a document
// that is not ready and a document without a baseline all give false, so false also covers "cannot
// tell". The checks must come first, since the last line dereferences both baselines.
bool recoveredSourceChanged(const EditorDocument& document, const EditorDraft& draft) {
    if (!draft.baseline) return false;
    if (document.loadState().kind != DocumentLoadState::Kind::ready) return false;
    if (!document.baseline()) return false;
    // How strictly the two are compared depends on the conflict detection that the document's
    // provider offers, so the document's capabilities are passed along.
    return !document.baseline()->matches(*draft.baseline, document.capabilities().conflictDetection);
}

// Replaces the view for comparisons built from now on; those already open keep their columns.
// Installing an empty one brings the plain columns back.
void RecoveredEditsDiffSheet::installSideBySideView(SideBySideView view) {
    recoveredSideBySideSlot() = std::move(view);
}

// Counts aligned rows, not characters or edits: one Replace row, one Insert row and a row of any
// other kind than the three tested give 2. The constructor counts by the same rule and the same
// default options, so a change to one belongs in both.
int RecoveredEditsDiffSheet::changedRowCount(const QString& savedText, const QString& recoveredText) {
    int changed = 0;
    for (const AlignedRow& row : alignedRows(savedText, recoveredText, DiffOptions{}))
        if (row.kind == RowKind::Delete || row.kind == RowKind::Insert || row.kind == RowKind::Replace) ++changed;
    return changed;
}

// The filename goes into the title as given; viewEdits passes it already filtered through
// shownText, and another caller has to do the same.
RecoveredEditsDiffSheet::RecoveredEditsDiffSheet(const QString& savedText, const QString& recoveredText,
                                                 const QString& filename, bool isRemote, QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(820, 520);
    setWindowTitle(QStringLiteral("Recovered edits to “") + filename + QStringLiteral("”"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Aligned once, then used both for the count and for the installed view, so the subtitle and
    // the coloured rows cannot disagree.
    const QList<AlignedRow> rows = alignedRows(savedText, recoveredText, DiffOptions{});
    int changed = 0;
    for (const AlignedRow& row : rows)
        if (row.kind == RowKind::Delete || row.kind == RowKind::Insert || row.kind == RowKind::Replace) ++changed;

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 12, 12, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_title = recoveredLabel(windowTitle(), 13, QFont::DemiBold, false, header);
    titles->addWidget(m_title);
    // With 1 changed row this reads "1 changed line", with 3 "3 changed lines", and with 0 the
    // sentence about identical text.
    m_subtitle = recoveredLabel(changed > 0 ? QString::number(changed) + QStringLiteral(" changed line") +
                                                  (changed == 1 ? QString() : QStringLiteral("s"))
                                            : QStringLiteral("The recovered text is identical to the saved version."),
                                11.5, QFont::Normal, true, header);
    titles->addWidget(m_subtitle);
    headerRow->addLayout(titles, 1);
    m_done = new QPushButton(QStringLiteral("Done"), header);
    // An auto-default button in a dialog is pressed by Enter; this one is to be clicked or reached
    // by Escape's route.
    m_done->setAutoDefault(false);
    headerRow->addWidget(m_done);
    stack->addWidget(header);
    stack->addWidget(recoveredDivider(QFrame::HLine, this));
    // Escape reaches QDialog::reject, which closes this comparison only.
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);

    // With no changed row the message takes the place of both columns and footer, and the
    // constructor ends here, so the column and footer members are not assigned on this path.
    if (changed == 0) {
        m_nothing = new EditorMessageView(QStringLiteral("equal.circle"), QStringLiteral("Nothing to compare"),
                                          QStringLiteral("The recovered edits match what is saved, so restoring them "
                                                         "and keeping the saved version have the same result."),
                                          UiStyle::secondary(palette()), nullptr, this);
        stack->addWidget(m_nothing, 1);
        return;
    }
    // The installed view receives the rows but not the texts or a parent. It may return null, and
    // then the plain columns are built just as if none were installed; m_columns must therefore
    // start out null.
    if (const SideBySideView& view = recoveredSideBySideSlot()) m_columns = view(rows);
    if (!m_columns) {
        m_columns = new QWidget(this);
        auto* columns = new QHBoxLayout(m_columns);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(0);
        m_savedColumn = recoveredPlainColumn(savedText, m_columns);
        m_recoveredColumn = recoveredPlainColumn(recoveredText, m_columns);
        columns->addWidget(m_savedColumn, 1);
        columns->addWidget(recoveredDivider(QFrame::VLine, m_columns));
        columns->addWidget(m_recoveredColumn, 1);
    }
    // Makes the sheet the owner of a widget that came from the installed view, which was not told
    // its parent. The plain columns are already children of the sheet, so nothing changes for
    // them.
    m_columns->setParent(this);
    stack->addWidget(m_columns, 1);
    stack->addWidget(recoveredDivider(QFrame::HLine, this));
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 6, 12, 6);
    footerRow->setSpacing(16);
    const QColor secondary = UiStyle::secondary(palette());
    // Builds one symbol and text pair and returns its label, so the left one can be kept in
    // m_leftFooter. Its captures are by reference, which is fine as it is called only within this
    // constructor.
    const auto footerItem = [&](const QString& symbol, const QString& text) {
        auto* item = new QHBoxLayout;
        item->setSpacing(4);
        item->addWidget(recoveredSymbol(symbol, 11, secondary, footer));
        QLabel* label = recoveredLabel(text, 11, QFont::Normal, true, footer);
        label->setWordWrap(false);
        item->addWidget(label);
        footerRow->addLayout(item);
        return label;
    };
    m_leftFooter = footerItem(QStringLiteral("arrow.left"),
                              isRemote ? QStringLiteral("Left: on the server") : QStringLiteral("Left: on disk"));
    footerItem(QStringLiteral("arrow.right"), QStringLiteral("Right: your recovered edits"));
    footerRow->addStretch(1);
    stack->addWidget(footer);
}

// The offer must hold a document, as it is dereferenced right away; offerChanged checks that
// before building a sheet.
RecoveredDocumentSheet::RecoveredDocumentSheet(EditorSession& session, EditorSession::RecoveryOffer offer,
                                               QWidget* parent)
    : QDialog(parent), m_session(&session), m_offer(std::move(offer)) {
    setWindowModality(Qt::WindowModal);
    const EditorDocument& document = *m_offer.document;
    // Names and places may come from a server: shown without control characters or direction overrides.
    const QString name = InteractiveAuth::shownText(document.displayName());
    setWindowTitle(QStringLiteral("Recovered Edits"));
    setAccessibleName(QStringLiteral("Recovered unsaved changes for ") + name);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // As wide as the answer bar's buttons need (520 at least) and as high as the wrapped lines
    // need at that width: a fixed 520 cut off two buttons and the last line of longer values.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(11);
    headerRow->addWidget(
        recoveredSymbol(QStringLiteral("arrow.uturn.backward.circle.fill"), 26, UiStyle::accent(palette()), header), 0,
        Qt::AlignTop);
    auto* headerText = new QVBoxLayout;
    headerText->setSpacing(2);
    m_title = recoveredLabel(QStringLiteral("Unsaved changes to “") + name + QStringLiteral("” were recovered"), 13,
                             QFont::DemiBold, false, header);
    headerText->addWidget(m_title);
    headerText->addWidget(recoveredLabel(QStringLiteral("Orvel stopped before these edits were saved."), 11.5,
                                         QFont::Normal, true, header));
    headerRow->addLayout(headerText, 1);
    stack->addWidget(header);
    stack->addWidget(recoveredDivider(QFrame::HLine, this));

    const DocumentIdentity& identity = document.identity();
    const bool local = identity.provider == DocumentProvider::local;
    // Asked once, so the symbol, title and explanation of the third row come from the same answer.
    const bool changed = sourceChanged();
    // The rows are kept as data and the widgets are built from them, so rows() returns exactly
    // what the sheet was built to show. For a server document whose baseline differs from the
    // draft's, the third row is the triangle with "The server has changed since".
    m_rows = {
        {QStringLiteral("doc.text"), QStringLiteral("Where these edits came from"),
         documentProviderLabel(identity.provider) + QStringLiteral(" · ") +
             InteractiveAuth::shownText(identity.locationDescription())},
        {QStringLiteral("clock"), QStringLiteral("When they were made"), recoveredDate(m_offer.draft.savedAt)},
        {changed ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle"),
         QStringLiteral("The ") + (local ? QStringLiteral("file") : QStringLiteral("server")) +
             (changed ? QStringLiteral(" has changed since") : QStringLiteral(" is unchanged since")),
         changed ? QStringLiteral("Restoring gives you your edits, but saving them would replace a newer version. "
                                  "You'll be asked again before that happens.")
                 : QStringLiteral("Restoring is safe: saving will replace exactly the version these edits were made "
                                  "against.")},
        {QStringLiteral("eye"), QStringLiteral("What Orvel has done so far"),
         QStringLiteral("Nothing has been uploaded or written. The recovered text is only on this device.")},
    };
    auto* rowsArea = new QWidget(this);
    auto* rowsColumn = new QVBoxLayout(rowsArea);
    rowsColumn->setContentsMargins(16, 16, 16, 16);
    rowsColumn->setSpacing(14);
    for (const Row& row : m_rows) {
        auto* line = new QWidget(rowsArea);
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(10);
        // The orange tint is chosen by the symbol's name, so renaming the warning symbol in the
        // rows above means renaming it here too.
        const QColor tint = row.symbol == QStringLiteral("exclamationmark.triangle.fill")
                                ? UiStyle::orange()
                                : UiStyle::secondary(palette());
        QLabel* symbol = recoveredSymbol(row.symbol, 13, tint, line);
        // Symbols differ in width; a fixed column keeps the titles beside them aligned.
        symbol->setFixedWidth(18);
        symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        lineRow->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(recoveredLabel(row.title, 12, QFont::Medium, false, line));
        texts->addWidget(recoveredLabel(row.value, 11.5, QFont::Normal, true, line));
        lineRow->addLayout(texts, 1);
        line->setAccessibleName(row.title + QStringLiteral(", ") + row.value);
        rowsColumn->addWidget(line);
    }
    stack->addWidget(rowsArea);
    stack->addWidget(recoveredDivider(QFrame::HLine, this));

    auto* bar = new QWidget(this);
    bar->setMinimumWidth(520);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(14, 14, 14, 14);
    barRow->setSpacing(8);
    m_viewEdits = new QPushButton(QStringLiteral("View the Edits"), bar);
    m_viewEdits->setToolTip(QStringLiteral("Compare the recovered edits with the saved version"));
    m_discard = new QPushButton(QStringLiteral("Discard Recovered Edits"), bar);
    m_discard->setProperty("orvelDestructive", true);
    m_keepSaved = new QPushButton(QStringLiteral("Keep the Saved Version"), bar);
    m_restore = new QPushButton(QStringLiteral("Restore My Edits"), bar);
    m_restore->setProperty("orvelProminent", true);
    // Leaves Restore as the one button Enter presses by default: an auto-default button would take
    // over that role when it gets the focus.
    for (QPushButton* button : {m_viewEdits, m_discard, m_keepSaved}) button->setAutoDefault(false);
    m_restore->setDefault(true);
    barRow->addWidget(m_viewEdits);
    barRow->addWidget(m_discard);
    barRow->addStretch(1);
    barRow->addWidget(m_keepSaved);
    barRow->addWidget(m_restore);
    stack->addWidget(bar);

    connect(m_viewEdits, &QPushButton::clicked, this, &RecoveredDocumentSheet::viewEdits);
    connect(m_discard, &QPushButton::clicked, this, &RecoveredDocumentSheet::discardRecoveredEdits);
    connect(m_keepSaved, &QPushButton::clicked, this, &RecoveredDocumentSheet::keepSavedVersion);
    connect(m_restore, &QPushButton::clicked, this, &RecoveredDocumentSheet::restoreMyEdits);
}

bool RecoveredDocumentSheet::sourceChanged() const { return recoveredSourceChanged(*m_offer.document, m_offer.draft); }

QList<RecoveredDocumentSheet::Row> RecoveredDocumentSheet::rows() const { return m_rows; }

void RecoveredDocumentSheet::reject() {
    // Escape answers nothing: the sheet ends only through a deciding answer.
    if (m_deciding) QDialog::reject();
}

// Closing through the window's frame is refused just as Escape is, until finish() has raised the
// flag.
void RecoveredDocumentSheet::closeEvent(QCloseEvent* event) {
    if (m_deciding) return QDialog::closeEvent(event);
    event->ignore();
}

// A second click while the comparison is open brings it forward. The comparison deletes itself on
// closing, so m_comparison has to clear itself then for the next click to build a new one.
void RecoveredDocumentSheet::viewEdits() {
    if (m_comparison) return m_comparison->raise();
    const EditorDocument& document = *m_offer.document;
    // The left side is the text the document holds now, which the draft has not touched, since
    // restoring also ends this sheet.
    m_comparison = new RecoveredEditsDiffSheet(document.text(), m_offer.draft.text,
                                               InteractiveAuth::shownText(document.displayName()),
                                               document.identity().provider != DocumentProvider::local, this);
    m_comparison->setAttribute(Qt::WA_DeleteOnClose);
    m_comparison->open();
}

// Removal finishes later, and by then the session or this sheet may be gone. The callback
// therefore holds guarded pointers and a copy of the offer's id instead of reading members, and it
// is tied to the application, so the session's offer is still cleared when the sheet has gone.
void RecoveredDocumentSheet::discardRecoveredEdits() {
    QPointer<EditorSession> session = m_session;
    QPointer<RecoveredDocumentSheet> self(this);
    const QUuid offer = m_offer.id;
    // The offer is cleared, and the sheet closed, once the draft file is gone (or could not go).
    thenWhileAlive(EditorDraftStore::shared().remove(m_offer.document->identity()), QCoreApplication::instance(),
                   [session, self, offer] {
                       // Another offer may have arrived during the removal. If offer A was being
                       // discarded and B is now in place, the ids differ and B stays for its own
                       // sheet to answer.
                       if (session && session->recoveryOffer() && session->recoveryOffer()->id == offer)
                           session->setRecoveryOffer(std::nullopt);
                       if (self) self->finish();
                   });
}

// Drops the offer without touching the document or calling the draft store; that is the difference
// from discarding.
void RecoveredDocumentSheet::keepSavedVersion() {
    if (m_session) m_session->setRecoveryOffer(std::nullopt);
    finish();
}

void RecoveredDocumentSheet::restoreMyEdits() {
    EditorDocument& document = *m_offer.document;
    // The document keeps the encoding and line endings it was loaded with; the draft file stays.
    document.applyRecoveredDraft(m_offer.draft.text, m_offer.draft.baseline);
    // A draft without a recorded language leaves the document's language as it is.
    if (m_offer.draft.language) document.setLanguage(*m_offer.draft.language, true);
    // Its edits are in the document now: nothing of it waits to be recovered.
    DraftSettlement::announce(document.identity().draftKey());
    // The session is optional here: if it has gone, the edits are still applied and the sheet
    // still closes.
    if (m_session) m_session->setRecoveryOffer(std::nullopt);
    finish();
}

// The flag goes up before anything closes, because reject and closeEvent refuse while it is down.
// The comparison is a child of this sheet and is closed first.
void RecoveredDocumentSheet::finish() {
    m_deciding = true;
    if (m_comparison) m_comparison->close();
    accept();
}

// Being a child of the host, the presenter goes when the host does. The direct call after
// connecting picks up an offer made earlier, for which no signal will come.
RecoveredDocumentPresenter::RecoveredDocumentPresenter(EditorSession& session, QWidget* host)
    : QObject(host), m_session(&session), m_host(host) {
    connect(&session, &EditorSession::recoveryOfferChanged, this, &RecoveredDocumentPresenter::offerChanged);
    offerChanged();
}

// The sheet is a child of the host, not of the presenter, so it would outlive a presenter deleted
// first. If the host has already deleted it, the guarded pointer is null.
RecoveredDocumentPresenter::~RecoveredDocumentPresenter() {
    if (m_sheet) delete m_sheet.data();
}

// Brings the sheet into line with the session's offer, and may be called repeatedly. With a sheet
// for A: offer A again changes nothing, no offer takes the sheet down, and offer B takes it down
// and opens a new one in the same call.
void RecoveredDocumentPresenter::offerChanged() {
    const std::optional<EditorSession::RecoveryOffer> offer =
        m_session ? m_session->recoveryOffer() : std::optional<EditorSession::RecoveryOffer>();
    if (m_sheet && (!offer || m_sheet->offer().id != offer->id)) {
        // The offer went (or another took its place): the sheet goes without answering.
        RecoveredDocumentSheet* old = m_sheet;
        // Cleared by hand because the old sheet lives on until the event loop runs; otherwise the
        // check below would still see it and a replacing offer would get no sheet.
        m_sheet = nullptr;
        // Hidden rather than closed, as closeEvent ignores a close before an answer. Deletion is
        // deferred because this can run inside one of the old sheet's own slots, which goes on to
        // call finish().
        old->hide();
        old->deleteLater();
    }
    if (!offer || !offer->document || m_sheet || !m_session) return;
    m_sheet = new RecoveredDocumentSheet(*m_session, *offer, m_host);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the event loop goes on and later changes of the offer still reach
    // this presenter while the sheet is up.
    m_sheet->open();
}

#include "moc_RecoveredDocumentSheet.cpp"
