/*
 * Presents one folder scan and lets the user pick which findings to import. The first show starts
 * the scan in ScanState; its changed signal leads to refresh, which redraws the texts, buttons and
 * finding rows from that state, so the widgets hold no choices of their own. Clicks on rows and
 * buttons go back to ScanState. Closing is also led by the state: Add and Skip call finish, and
 * the sheet accepts itself when the finished signal arrives, whereas importFailed leaves it open
 * with a message.
 */
#include "workspace/ui/WorkspaceScanSheet.h"

#include "widgets/ui/Divider.h"
#include "widgets/ui/SymbolCatalog.h"
#include "workspace/ScanSheetText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace scan_sheet_detail {

// Titles and paths come from scanned files, so the format is fixed to plain text before the text
// is set; otherwise Qt could detect markup in them and render it.
QLabel* plainLabel(const QString& text, qreal pointSize, QWidget* parent = nullptr, bool wrap = false) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(wrap);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    return label;
}

// The label is slightly wider than its symbol, for example 19 pixels for size 15, and the width is
// fixed so that texts line up from row to row.
QLabel* symbolLabel(const QString& symbol, qreal size, const QColor& tint) {
    auto* label = new QLabel;
    label->setPixmap(SymbolCatalog::pixmap(symbol, size, tint));
    label->setFixedWidth(int(size) + 4);
    return label;
}

// Derives the dimmed colour from the widget's own palette at 60 % opacity, so it suits light and
// dark themes alike.
QColor secondary(const QWidget* w) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}

}  // namespace scan_sheet_detail

namespace ssd = scan_sheet_detail;

// The ScanState is a child of the sheet and is destroyed with it. Buttons and labels are created
// mostly empty here; the refresh at the end gives them their first texts.
WorkspaceScanSheet::WorkspaceScanSheet(Workspace* workspace, const QString& root, ModelContext* context,
                                       QWidget* parent, std::shared_ptr<OnDeviceModel> model)
    : QDialog(parent), state_(new ScanState(workspace, root, context, std::move(model), this)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 580);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(3);
    auto* title = ssd::plainLabel(ScanSheetText::title(), 15);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    header->addWidget(title);
    sentence_ = ssd::plainLabel(QString(), 11.5, nullptr, true);
    header->addWidget(sentence_);
    note_ = ssd::plainLabel(QString(), 10.5, nullptr, true);
    note_->setStyleSheet(QStringLiteral("color: #c76a00;"));
    header->addWidget(note_);
    outer->addLayout(header);
    outer->addWidget(new Divider);

    // Pages are switched by index in refresh, so the order of adding matters: progress is 0 and
    // results are 1.
    middle_ = new QStackedWidget;
    // Scanning.
    auto* progressPage = new QWidget;
    auto* progress = new QVBoxLayout(progressPage);
    progress->setSpacing(10);
    progress->addStretch();
    auto* busy = new QProgressBar;
    // An empty range makes Qt draw a busy indicator without a percentage, as the amount of work is
    // not known beforehand.
    busy->setRange(0, 0);
    busy->setMaximumWidth(200);
    progress->addWidget(busy, 0, Qt::AlignHCenter);
    scanning_ = ssd::plainLabel(QString(), 13);
    counts_ = ssd::plainLabel(QString(), 11.5);
    folder_ = ssd::plainLabel(QString(), 10.5);
    // This has to match the width refresh uses to shorten the folder line, or the shortened text
    // could still be cut off.
    folder_->setMaximumWidth(460);
    stopping_ = ssd::plainLabel(QString(), 10.5);
    for (QLabel* l : {scanning_, counts_, folder_, stopping_}) progress->addWidget(l, 0, Qt::AlignHCenter);
    progress->addStretch();
    middle_->addWidget(progressPage);
    // Results: the card, then the list or the empty state.
    auto* resultsPage = new QWidget;
    auto* results = new QVBoxLayout(resultsPage);
    results->setContentsMargins(0, 0, 0, 0);
    card_ = new QFrame;
    card_->setObjectName(QStringLiteral("reviewCard"));
    auto* cardRow = new QHBoxLayout(card_);
    cardRow->setContentsMargins(12, 9, 12, 9);
    cardRow->setSpacing(10);
    cardRow->addWidget(ssd::symbolLabel(QStringLiteral("sparkles"), 14, palette().color(QPalette::Highlight)));
    auto* cardTexts = new QVBoxLayout;
    cardTitle_ = ssd::plainLabel(QString(), 12);
    cardText_ = ssd::plainLabel(QString(), 11, nullptr, true);
    cardTexts->addWidget(cardTitle_);
    cardTexts->addWidget(cardText_);
    cardRow->addLayout(cardTexts, 1);
    review_ = new QPushButton(QStringLiteral("Review"));
    cardRow->addWidget(review_);
    auto* cardBox = new QHBoxLayout;
    cardBox->setContentsMargins(16, 12, 16, 0);
    cardBox->addWidget(card_);
    results->addLayout(cardBox);
    // Here too the index counts: the scrolling list is 0 and the empty state is 1.
    resultsBody_ = new QStackedWidget;
    auto* scroll = new QScrollArea;
    // Lets the list take the viewport's width, so rows stretch across the sheet and their source
    // texts sit at the right edge.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget;
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 6, 0, 6);
    listLayout_->setSpacing(0);
    scroll->setWidget(list_);
    resultsBody_->addWidget(scroll);
    auto* empty = new QWidget;
    auto* emptyStack = new QVBoxLayout(empty);
    emptyStack->setSpacing(8);
    emptyStack->addStretch();
    emptyStack->addWidget(ssd::symbolLabel(QStringLiteral("magnifyingglass"), 26, ssd::secondary(this)), 0,
                          Qt::AlignHCenter);
    emptyStack->addWidget(ssd::plainLabel(QStringLiteral("Nothing found to import"), 13), 0, Qt::AlignHCenter);
    auto* emptyText =
        ssd::plainLabel(QStringLiteral("No Git repository, Subversion working copy or recognized database "
                                       "credentials were found under this folder."),
                        11.5, nullptr, true);
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyText->setContentsMargins(40, 0, 40, 0);
    emptyStack->addWidget(emptyText);
    emptyStack->addStretch();
    resultsBody_->addWidget(empty);
    results->addWidget(resultsBody_, 1);
    middle_->addWidget(resultsPage);
    outer->addWidget(middle_, 1);
    outer->addWidget(new Divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footerText_ = ssd::plainLabel(QString(), 11);
    error_ = ssd::plainLabel(QString(), 11, nullptr, true);
    error_->setStyleSheet(QStringLiteral("color: #c0392b;"));
    error_->hide();
    footer->addWidget(footerText_);
    footer->addWidget(error_, 1);
    footer->addStretch();
    cancel_ = new QPushButton;
    add_ = new QPushButton;
    add_->setDefault(true);
    footer->addWidget(cancel_);
    footer->addWidget(add_);
    outer->addLayout(footer);

    connect(state_, &ScanState::changed, this, &WorkspaceScanSheet::refresh);
    connect(state_, &ScanState::finished, this, &WorkspaceScanSheet::onFinished);
    // refresh does not touch error_, so the message stays until Add is pressed again.
    connect(state_, &ScanState::importFailed, this, [this](const QString& message) {
        error_->setText(message);
        error_->show();
        refresh();
    });
    // The button shares the overridden reject with Escape and the window's close button, so all
    // three follow the same rules.
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceScanSheet::reject);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (ScanSheetText::addEnabled(*state_)) {
            // The old message is hidden before finish is called; the other way round, a failure
            // reported during that call would be hidden at once.
            error_->hide();
            state_->finish(true);
        }
    });
    connect(review_, &QPushButton::clicked, state_, &ScanState::startReview);
    refresh();
}

// Scanning waits for the sheet to be shown, so constructing one has no effect on the folder.
void WorkspaceScanSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    state_->runScan();  // once per presentation: a second show starts nothing
}

// What leaving means depends on the scan. Without a result it asks the scan to stop and the sheet
// stays open; with one it finishes without importing, provided Cancel is enabled. The base reject
// is not called, so closing is left to onFinished.
void WorkspaceScanSheet::reject() {
    if (closing_) return;
    if (!state_->result()) {
        state_->stopScan();
        return;
    }
    if (ScanSheetText::cancelEnabled(*state_)) state_->finish(false);
}

// The one place where the sheet closes. It ends in accept after Skip as well as after Add, so the
// dialog's result code does not tell them apart.
void WorkspaceScanSheet::onFinished(const QString& notice) {
    if (closing_) return;
    // Set before the alert, whose nested event loop can still deliver a close request or another
    // finished signal; both are ignored from here on.
    closing_ = true;
    QPointer<WorkspaceScanSheet> self(this);
    if (!notice.isEmpty()) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Scan results"), notice, QMessageBox::Ok, this);
        alert.setTextFormat(Qt::PlainText);
        alert.exec();
        if (!self) return;
    }
    Q_EMIT scanFinished();
    // A slot connected to scanFinished may delete the sheet, so it is checked before the last call
    // on it.
    if (self) accept();
}

// Redraws everything from the state and can be called at any time. Optional texts follow one
// pattern: a missing value hides the label and empties it, so no stale text remains.
void WorkspaceScanSheet::refresh() {
    const ScanState& s = *state_;
    sentence_->setText(ScanSheetText::headerSentence(s));
    const auto note = ScanSheetText::note(s);
    note_->setVisible(note.has_value());
    note_->setText(note.value_or(QString()));
    // Having a result, not whether anything was found, is what moves the sheet from the progress
    // page to the results.
    if (!s.result()) {
        middle_->setCurrentIndex(0);
        scanning_->setText(ScanSheetText::scanningLine(s));
        counts_->setText(ScanSheetText::countsLine(s));
        // Cutting on the left keeps the end of a long path visible, which is the part that changes
        // as the scan descends.
        folder_->setText(folder_->fontMetrics().elidedText(ScanSheetText::folderLine(s), Qt::ElideLeft, 460));
        const auto stopping = ScanSheetText::stoppingLine(s);
        stopping_->setVisible(stopping.has_value());
        stopping_->setText(stopping.value_or(QString()));
    } else {
        middle_->setCurrentIndex(1);
        const auto cardText = ScanSheetText::reviewText(s);
        card_->setVisible(cardText.has_value());
        cardText_->setText(cardText.value_or(QString()));
        const auto cardTitle = ScanSheetText::reviewTitle(s);
        cardTitle_->setVisible(cardTitle.has_value());
        cardTitle_->setText(cardTitle.value_or(QString()));
        review_->setVisible(s.reviewState() == ScanState::ReviewState::offered);
        // The empty state waits for the model. With no findings and the model still running the
        // index is 0, a blank list; if it stops without adding any, the index becomes 1 and
        // "Nothing found to import" appears.
        resultsBody_->setCurrentIndex(!s.findings().isEmpty() || s.aiRunning() ? 0 : 1);
        rebuildList();
    }
    footerText_->setText(ScanSheetText::footerText(s).value_or(QString()));
    cancel_->setText(ScanSheetText::cancelButton(s));
    cancel_->setEnabled(ScanSheetText::cancelEnabled(s));
    const auto add = ScanSheetText::addButton(s);
    // Without a text for Add there is nothing to confirm, so the button is hidden rather than
    // shown blank.
    add_->setVisible(add.has_value());
    add_->setText(add.value_or(QString()));
    add_->setEnabled(ScanSheetText::addEnabled(s));
}

// Replaces all rows on each refresh with results, since ticks, badges and section buttons are read
// once while a row is built.
void WorkspaceScanSheet::rebuildList() {
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        // A click on a row can lead back here through the state's changed signal, so the clicked
        // button must outlive its own handler; deleteLater allows that. Deleting the layout item
        // does not delete its widget, and the trailing stretch has none.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const ScanState& s = *state_;
    const QColor accent = palette().color(QPalette::Highlight), dim = ssd::secondary(this);
    // Fixes the order in which the kinds appear; a kind without findings gets no header either.
    const std::pair<ScanFindingKind, QList<ScanFinding>> sections[] = {
        {ScanFindingKind::gitRepository, s.repositoryFindings()},
        {ScanFindingKind::database, s.databaseFindings()},
        {ScanFindingKind::cloudStorage, s.cloudStorageFindings()},
        {ScanFindingKind::secret, s.secretFindings()}};
    for (const auto& [kind, section] : sections) {
        if (section.isEmpty()) continue;
        auto* header = new QWidget;
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(16, 10, 16, 2);
        headerRow->addWidget(ssd::plainLabel(ScanSheetText::sectionTitle(kind), 10));
        headerRow->addStretch();
        auto* all = new QPushButton(ScanSheetText::sectionButton(s, section));
        all->setFlat(true);
        all->setObjectName(QStringLiteral("sectionButton"));
        // The init-capture copies the findings, because section is a structured binding into a
        // local array that is gone when the click comes. The button therefore toggles exactly the
        // findings listed under it.
        connect(all, &QPushButton::clicked, state_, [this, section = section] { state_->toggleAll(section); });
        headerRow->addWidget(all);
        listLayout_->addWidget(header);
        for (const ScanFinding& f : section) {
            // The row is itself a button with a layout inside, so a click on its labels counts as
            // a click on the row.
            auto* row = new QPushButton;
            row->setFlat(true);
            row->setObjectName(QStringLiteral("findingRow"));
            row->setProperty("findingId", f.id);
            auto* content = new QHBoxLayout(row);
            content->setContentsMargins(16, 6, 16, 6);
            content->setSpacing(10);
            const bool ticked = s.selected().contains(f.id);
            content->addWidget(
                ssd::symbolLabel(ticked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 15,
                                 ticked ? accent : dim));
            content->addWidget(ssd::symbolLabel(f.symbolName(), 13, dim));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            auto* titleLine = new QHBoxLayout;
            titleLine->setSpacing(6);
            titleLine->addWidget(ssd::plainLabel(f.title, 12.5));
            const ScanSheetText::Marks marks = ScanSheetText::marks(f);
            if (marks.engineBadge) titleLine->addWidget(ssd::plainLabel(*marks.engineBadge, 9.5));
            if (marks.keyMark) {
                QLabel* key = ssd::symbolLabel(QStringLiteral("key.fill"), 9, QColor(0xc7, 0x6a, 0x00));
                key->setToolTip(ScanSheetText::keyMarkTooltip());
                key->setObjectName(QStringLiteral("keyMark"));
                titleLine->addWidget(key);
            }
            if (marks.aiBadge) {
                QLabel* ai = ssd::plainLabel(QStringLiteral("AI"), 9);
                ai->setToolTip(QStringLiteral("Found by the on-device model"));
                titleLine->addWidget(ai);
            }
            // A finding shows at most one verdict mark; a verdict that is neither placeholder nor
            // real adds nothing.
            if (marks.verdict == ScanAIVerdict::placeholder) {
                QLabel* p = ssd::plainLabel(QStringLiteral("likely placeholder"), 9);
                p->setToolTip(QStringLiteral(
                    "The on-device model judged this value to be an example or placeholder, not a real secret."));
                titleLine->addWidget(p);
            } else if (marks.verdict == ScanAIVerdict::real) {
                QLabel* r = ssd::symbolLabel(QStringLiteral("checkmark.seal.fill"), 9, QColor(0x2e, 0x9e, 0x44));
                r->setToolTip(QStringLiteral("The on-device model judged this to be a real secret."));
                titleLine->addWidget(r);
            }
            titleLine->addStretch();
            texts->addLayout(titleLine);
            texts->addWidget(ssd::plainLabel(ScanSheetText::detailText(f), 10.5));
            content->addLayout(texts, 1);
            QLabel* source = ssd::plainLabel(QString(), 10);
            // Shortened from the left to 170 pixels, so the end of the source stays readable and a
            // long one cannot squeeze out the title.
            source->setText(source->fontMetrics().elidedText(f.source, Qt::ElideLeft, 170));
            content->addWidget(source);
            // A push button computes its size from its own text, which is empty here, and not from
            // the layout placed in it; without this the two text lines would be squashed.
            row->setMinimumHeight(content->sizeHint().height());
            // The id is copied, as f refers to a local list that ends with this method.
            connect(row, &QPushButton::clicked, state_, [this, id = f.id] { state_->toggle(id); });
            listLayout_->addWidget(row);
        }
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading over the
    // viewport.
    listLayout_->addStretch();
}
