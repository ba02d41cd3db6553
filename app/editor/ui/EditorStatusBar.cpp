/*
 * Shows the state of a document in one strip: the caret, three menu buttons, a large-file mark and
 * the progress or time of the last save. The constructor creates every widget once; afterwards
 * each connected signal of the document or its bridge runs one refresh, which reads the whole
 * state again and sets texts, check marks and visibility. Menu choices travel the other way: they
 * call the document, and the button's text follows when the document signals the change. The
 * wording of the caret and of the progress comes from static functions that need no widget.
 */
#include "editor/ui/EditorStatusBar.h"

#include "common/text/ByteCount.h"
#include "editor/document/EditorDocument.h"
#include "editor/EditorViewBridge.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>

#include <algorithm>

namespace {

// Shared by the bar, its labels and its buttons, so that they keep one text size.
constexpr qreal statusFontPoints = 10.5;

// Labels draw with WindowText and tool buttons with ButtonText; setting both roles lets one
// function serve either kind.
void setStatusTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// A plain line frame is drawn in its foreground colour, so setting the text colour colours the
// line.
QFrame* statusDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, 12);
    UiStyle::setTextColor(line, UiStyle::separator(line->palette()));
    return line;
}

// A flat button whose face is its label and which opens its menu at once, without the indicator.
QToolButton* statusMenuButton(const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 0px 4px; border: none; }"
                                         "QToolButton::menu-indicator { image: none; width: 0px; }"));
    button->setFont(UiStyle::font(statusFontPoints));
    button->setToolTip(UiStyle::plainToolTip(tooltip));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A tool button does not take ownership of its menu, so the menu gets the button as its parent
    // and is deleted with it.
    button->setMenu(new QMenu(button));
    setStatusTextColour(button, UiStyle::secondary(button->palette()));
    return button;
}

// The entries belong to no action group: `refresh` sets the check marks by comparing each entry
// with the document's value.
QAction* statusChoice(QMenu* menu, const QString& name) {
    QAction* action = menu->addAction(name);
    action->setCheckable(true);
    return action;
}

}  // namespace

QString EditorStatusBar::caretText(qsizetype line, qsizetype column, qsizetype selected) {
    QString text =
        QStringLiteral("Line ") + QString::number(line) + QStringLiteral(", Column ") + QString::number(column);
    if (selected >= 1) text += QStringLiteral("  (") + QString::number(selected) + QStringLiteral(" selected)");
    return text;
}

// A local save has no byte counts in its text. An upload names them only when both are at least 1,
// so before the first byte or with an unknown total it reads just "Uploading…".
QString EditorStatusBar::progressText(DocumentProvider provider, qint64 sent, qint64 total) {
    if (provider == DocumentProvider::local) return QStringLiteral("Saving…");
    if (sent >= 1 && total >= 1)
        return QStringLiteral("Uploading ") + formatByteCount(sent) + QStringLiteral(" of ") + formatByteCount(total);
    return QStringLiteral("Uploading…");
}

// Both pointers may be null; the connections and `refresh` test them. The parameters are moved
// from in the initializer list, so the body has to use the members.
EditorStatusBar::EditorStatusBar(std::shared_ptr<EditorDocument> document, std::shared_ptr<EditorViewBridge> bridge,
                                 QWidget* parent)
    : QWidget(parent), m_document(std::move(document)), m_bridge(std::move(bridge)) {
    setFixedHeight(barHeight);
    setFont(UiStyle::font(statusFontPoints));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_caret = UiStyle::plainLabel(QString());
    m_caret->setParent(this);
    m_caret->setFont(UiStyle::font(statusFontPoints));
    m_caret->setContentsMargins(8, 0, 8, 0);
    setStatusTextColour(m_caret, UiStyle::secondary(palette()));
    row->addWidget(m_caret);
    row->addWidget(statusDivider(this), 0, Qt::AlignVCenter);

    m_syntax = statusMenuButton(QStringLiteral("Syntax mode. Change it for this document."), this);
    // The full language list is scanned once per family, so each section keeps the order of that
    // list. The map from action to language serves both the click handlers and the check marks.
    for (const SyntaxLanguage::Family family : SyntaxLanguage::allFamilies()) {
        m_syntax->menu()->addSection(SyntaxLanguage::familyTitle(family));
        for (const SyntaxLanguage language : SyntaxLanguage::allCases())
            if (language.family() == family)
                m_languageActions.insert(statusChoice(m_syntax->menu(), language.displayName()), language);
    }
    row->addWidget(m_syntax);
    // Only the dividers in this list disappear with the text controls in the hex view. The one
    // after the caret label is not in it, because that label stays visible.
    m_textDividers.append(statusDivider(this));
    row->addWidget(m_textDividers.last(), 0, Qt::AlignVCenter);

    m_encoding = statusMenuButton(QStringLiteral("Text encoding. The file is saved back in this encoding."), this);
    for (const TextEncoding encoding : allTextEncodings())
        m_encodingActions.insert(statusChoice(m_encoding->menu(), displayName(encoding)), encoding);
    row->addWidget(m_encoding);
    m_textDividers.append(statusDivider(this));
    row->addWidget(m_textDividers.last(), 0, Qt::AlignVCenter);

    // The tooltip starts empty because it depends on the document; `refresh` sets it.
    m_lineEnding = statusMenuButton(QString(), this);
    m_lineEnding->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The triangle follows the short name.
    m_lineEnding->setLayoutDirection(Qt::RightToLeft);
    m_lineEnding->setIconSize(QSize(8, 8));
    for (const LineEndingStyle style : {LineEndingStyle::lf, LineEndingStyle::crlf, LineEndingStyle::cr})
        m_lineEndingActions.insert(statusChoice(m_lineEnding->menu(), displayName(style)), style);
    row->addWidget(m_lineEnding);
    row->addSpacing(8);
    // The stretch pushes everything added after it to the right edge.
    row->addStretch(1);

    m_largeFile = new QWidget(this);
    m_largeFile->setToolTip(QStringLiteral("Syntax highlighting is off so this file stays responsive."));
    auto* largeRow = new QHBoxLayout(m_largeFile);
    largeRow->setContentsMargins(8, 0, 8, 0);
    largeRow->setSpacing(4);
    auto* bolt = new QLabel(m_largeFile);
    bolt->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("bolt.horizontal"), 10, UiStyle::orange(), devicePixelRatioF()));
    largeRow->addWidget(bolt);
    QLabel* largeText = UiStyle::plainLabel(QStringLiteral("Large file mode"));
    largeText->setParent(m_largeFile);
    largeText->setFont(UiStyle::font(statusFontPoints));
    setStatusTextColour(largeText, UiStyle::orange());
    largeRow->addWidget(largeText);
    m_largeFile->setAccessibleName(QStringLiteral("Large file mode"));
    row->addWidget(m_largeFile);

    // Holds the "Saved" text and the progress widgets side by side. `refresh` shows at most one of
    // them, since one needs a running save and the other needs none.
    m_saveItem = new QWidget(this);
    auto* saveRow = new QHBoxLayout(m_saveItem);
    saveRow->setContentsMargins(0, 0, 0, 0);
    saveRow->setSpacing(0);
    m_saved = UiStyle::plainLabel(QString());
    m_saved->setParent(m_saveItem);
    m_saved->setFont(UiStyle::font(statusFontPoints));
    m_saved->setContentsMargins(8, 0, 8, 0);
    setStatusTextColour(m_saved, UiStyle::secondary(palette()));
    saveRow->addWidget(m_saved);
    m_saving = new QWidget(m_saveItem);
    m_saving->setAccessibleName(QStringLiteral("Saving in progress"));
    auto* savingRow = new QHBoxLayout(m_saving);
    savingRow->setContentsMargins(8, 0, 8, 0);
    savingRow->setSpacing(6);
    auto* spinner = new QProgressBar(m_saving);
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 10);
    savingRow->addWidget(spinner);
    m_progress = UiStyle::plainLabel(QString());
    m_progress->setParent(m_saving);
    m_progress->setFont(UiStyle::font(statusFontPoints));
    setStatusTextColour(m_progress, UiStyle::secondary(palette()));
    savingRow->addWidget(m_progress);
    m_uploadBar = new QProgressBar(m_saving);
    m_uploadBar->setTextVisible(false);
    // Progress is counted in thousandths, because the bar takes int values while the byte counts
    // are 64-bit.
    m_uploadBar->setRange(0, 1000);
    m_uploadBar->setFixedSize(uploadBarWidth, 6);
    savingRow->addWidget(m_uploadBar);
    saveRow->addWidget(m_saving);
    row->addWidget(m_saveItem);

    for (auto it = m_languageActions.cbegin(); it != m_languageActions.cend(); ++it) {
        // The value is copied for the lambda, which runs long after the iterator is gone.
        const SyntaxLanguage language = it.value();
        connect(it.key(), &QAction::triggered, this, [this, language] { chooseLanguage(language); });
    }
    for (auto it = m_encodingActions.cbegin(); it != m_encodingActions.cend(); ++it) {
        const TextEncoding encoding = it.value();
        connect(it.key(), &QAction::triggered, this, [this, encoding] {
            if (m_document) m_document->changeEncoding(encoding);
        });
    }
    for (auto it = m_lineEndingActions.cbegin(); it != m_lineEndingActions.cend(); ++it) {
        const LineEndingStyle style = it.value();
        connect(it.key(), &QAction::triggered, this, [this, style] {
            if (m_document) m_document->changeLineEnding(style);
        });
    }

    if (EditorDocument* d = m_document.get()) {
        // The loop works because all these signals have the same member pointer type; one with
        // other parameters would not fit in the list and needs its own connect. Any further
        // document value that `refresh` reads needs its signal here, or the bar shows it late.
        for (auto signal :
             {&EditorDocument::languageChanged, &EditorDocument::encodingChanged, &EditorDocument::lineEndingChanged,
              &EditorDocument::hadMixedLineEndingsChanged, &EditorDocument::isReducedFeatureModeChanged,
              &EditorDocument::saveStateChanged, &EditorDocument::showsSaveActivityChanged,
              &EditorDocument::uploadSentChanged, &EditorDocument::uploadTotalChanged,
              &EditorDocument::lastSavedAtChanged, &EditorDocument::isDirtyChanged,
              &EditorDocument::isShowingHexChanged, &EditorDocument::rawDataChanged})
            connect(d, signal, this, &EditorStatusBar::refresh);
    }
    if (EditorViewBridge* b = m_bridge.get()) {
        for (auto signal : {&EditorViewBridge::lineChanged, &EditorViewBridge::columnChanged,
                            &EditorViewBridge::selectionLengthChanged})
            connect(b, signal, this, &EditorStatusBar::refresh);
    }
    // Gives the labels, tooltips and visibility their first values, which the code above left
    // open.
    refresh();
}

// The icon itself is the record: `refresh` sets the triangle for mixed endings and clears it
// otherwise, so no separate flag can disagree with the display.
bool EditorStatusBar::showsMixedLineEndings() const { return !m_lineEnding->icon().isNull(); }

// The document gets the language first, so the host finds the new one when it applies its
// preferences. The host is null while no view is attached.
void EditorStatusBar::chooseLanguage(SyntaxLanguage language) {
    if (!m_document) return;
    m_document->setLanguage(language, true);
    // A view on screen takes the new colours now; one shown later reads them then.
    if (m_bridge && m_bridge->host()) m_bridge->host()->applyPreferences();
}

// Sets everything from the current state and remembers nothing between calls, so it may run any
// number of times and in any order of signals.
void EditorStatusBar::refresh() {
    const qsizetype line = m_bridge ? m_bridge->line() : 1;
    const qsizetype column = m_bridge ? m_bridge->column() : 1;
    m_caret->setText(caretText(line, column, m_bridge ? m_bridge->selectionLength() : 0));
    m_caret->setAccessibleName(QStringLiteral("Cursor at line %1, column %2").arg(line).arg(column));
    // Without a document only the caret text is maintained.
    if (!m_document) return;
    const EditorDocument& d = *m_document;
    // The hex view shows bytes: no caret, syntax, encoding or line endings describe them.
    const bool hex = d.isShowingHex() && d.rawData().has_value();
    // The hidden buttons still get their values below, so they are right as soon as the hex view
    // is left.
    for (QWidget* w : std::initializer_list<QWidget*>{m_syntax, m_encoding, m_lineEnding}) w->setVisible(!hex);
    for (QWidget* w : m_textDividers) w->setVisible(!hex);
    // Replaces the caret text set above. The raw data may be dereferenced here because `hex`
    // includes the test that it is present.
    if (hex) {
        m_caret->setText(QStringLiteral("Hex \u00b7 ") + formatByteCount(d.rawData()->size()));
        m_caret->setAccessibleName(QStringLiteral("Hex view of ") + formatByteCount(d.rawData()->size()));
    }

    const QString language = d.language().displayName();
    m_syntax->setText(language);
    m_syntax->setAccessibleName(QStringLiteral("Syntax mode: ") + language);
    for (auto it = m_languageActions.cbegin(); it != m_languageActions.cend(); ++it)
        it.key()->setChecked(it.value() == d.language());

    const QString encoding = displayName(d.encoding());
    m_encoding->setText(encoding);
    m_encoding->setAccessibleName(QStringLiteral("Text encoding: ") + encoding);
    for (auto it = m_encodingActions.cbegin(); it != m_encodingActions.cend(); ++it)
        it.key()->setChecked(it.value() == d.encoding());

    // The button has room for the short name only; the accessible name carries the full one.
    m_lineEnding->setText(shortName(d.lineEnding()));
    m_lineEnding->setAccessibleName(QStringLiteral("Line endings: ") + displayName(d.lineEnding()));
    if (d.hadMixedLineEndings()) {
        m_lineEnding->setIcon(
            SymbolCatalog::icon(QStringLiteral("exclamationmark.triangle.fill"), 8, UiStyle::orange()));
        m_lineEnding->setToolTip(
            UiStyle::plainToolTip(QStringLiteral("This file mixes line-ending styles. Saving writes them all as ") +
                                  shortName(d.lineEnding()) + u'.'));
    } else {
        m_lineEnding->setIcon(QIcon());
        m_lineEnding->setToolTip(QStringLiteral("Line endings, preserved from the original file."));
    }
    for (auto it = m_lineEndingActions.cbegin(); it != m_lineEndingActions.cend(); ++it)
        it.key()->setChecked(it.value() == d.lineEnding());

    m_largeFile->setVisible(d.isReducedFeatureMode());

    const bool saving = d.saveState().kind == DocumentSaveState::Kind::saving;
    // A save can run without being shown: the progress appears only once the document asks for it
    // as well. Until then neither it nor the "Saved" text is visible.
    const bool activity = saving && d.showsSaveActivity();
    m_saving->setVisible(activity);
    if (activity) {
        m_progress->setText(progressText(d.identity().provider, d.uploadSent(), d.uploadTotal()));
        // The same limits as in `progressText`, so an upload's bar appears together with its
        // figures. They also keep the division below from dividing by zero.
        const bool counted = d.uploadSent() >= 1 && d.uploadTotal() >= 1;
        m_uploadBar->setVisible(counted);
        // Multiplying first keeps the fraction that integer division would lose: 1,500,000 of
        // 4,000,000 bytes gives 375 of 1000. The clamp holds the bar at its end if more is sent
        // than the total announced.
        if (counted) m_uploadBar->setValue(int(std::clamp<qint64>(d.uploadSent() * 1000 / d.uploadTotal(), 0, 1000)));
    }
    // The first edit after a save makes the document dirty and so removes the text.
    const bool showSaved = !saving && d.lastSavedAt() && !d.isDirty();
    m_saved->setVisible(showSaved);
    // The time is read only when `showSaved` is true, which guarantees that there is one. It is
    // converted to local time and written in the short format of the user's locale.
    m_saved->setText(showSaved ? QStringLiteral("Saved ") +
                                     QLocale().toString(d.lastSavedAt()->toLocalTime().time(), QLocale::ShortFormat)
                               : QString());
}

#include "moc_EditorStatusBar.cpp"
