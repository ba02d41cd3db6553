/*
 * Builds the settings page once as titled groups of form rows inside a scroll area, fills the
 * controls from the preferences and only then connects their signals. From then on a change in a
 * control passes through one store function, which writes the preference and posts a notice on the
 * hub; the notice queues a reload that sets the controls from the preferences again. A flag shared
 * by both directions keeps values assigned by a reload from being stored as user choices. The size
 * of the recovery drafts takes its own path: it is requested when the page is shown and after a
 * deletion, and it decides whether the delete button is enabled.
 */
#include "editor/ui/EditorSettingsPane.h"

#include "common/text/ByteCount.h"
#include "common/prefs/PreferencesHub.h"
#include "common/threads/WhileAlive.h"
#include "editor/document/EditorDraftStore.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The slider moves in half points: its integer value is the size times two.
constexpr int settingsSliderMinimum = 16;
// With the minimum of 16 this gives 8.0 to 28.0 points; a slider value of 27 stands for 13.5.
constexpr int settingsSliderMaximum = 56;

// The parent is set before the colour is taken, because a label can inherit its palette from its
// parent.
QLabel* settingsFooter(const QString& text, QWidget* parent) {
    QLabel* footer = UiStyle::plainLabel(text);
    footer->setParent(parent);
    footer->setWordWrap(true);
    footer->setFont(UiStyle::font(12));
    UiStyle::setTextColor(footer, UiStyle::secondary(footer->palette()));
    footer->setContentsMargins(4, 2, 4, 10);
    return footer;
}

// The group joins the column at once, so sections appear in the order of the calls. The form
// belongs to its group box, which the page owns.
QFormLayout* settingsSection(const QString& title, QVBoxLayout* column, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    column->addWidget(group);
    return form;
}

// The row whose data equals `value`; -1 (nothing selected) when none does.
void settingsSelect(QComboBox* picker, const QVariant& value) { picker->setCurrentIndex(picker->findData(value)); }

}  // namespace

EditorSettingsPane::EditorSettingsPane(OrvelPreferences& preferences, QWidget* parent)
    : EditorSettingsPane(preferences, nullptr, parent) {}

// `drafts` is kept as a plain pointer and not deleted here, so a store that is passed in must
// outlive the pane.
EditorSettingsPane::EditorSettingsPane(OrvelPreferences& preferences, EditorDraftStore* drafts, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_drafts(drafts) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The page follows the width of the scroll area, so the long footers wrap again instead of
    // needing a horizontal scroll bar.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* page = new QWidget;
    // The scroll area takes ownership of the page, which is why the page was made without a
    // parent.
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);

    // Appearance.
    QFormLayout* appearance = settingsSection(QStringLiteral("Appearance"), column, page);
    // This row spans both columns of the form, so its caption is a label inside the row instead of
    // the form's own.
    auto* sizeRow = new QWidget(page);
    sizeRow->setAccessibleName(QStringLiteral("Font size"));
    auto* sizeLayout = new QHBoxLayout(sizeRow);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    sizeLayout->addWidget(new QLabel(QStringLiteral("Font size"), sizeRow));
    m_fontSizeSlider = new QSlider(Qt::Horizontal, sizeRow);
    m_fontSizeSlider->setRange(settingsSliderMinimum, settingsSliderMaximum);
    // One arrow step is half a point and one page step a whole point.
    m_fontSizeSlider->setSingleStep(1);
    m_fontSizeSlider->setPageStep(2);
    m_fontSizeSlider->setAccessibleName(QStringLiteral("Font size"));
    sizeLayout->addWidget(m_fontSizeSlider, 1);
    m_fontSizeLabel = new QLabel(sizeRow);
    // A fixed width keeps the slider from changing length when the text goes from "8.0 pt" to
    // "28.0 pt".
    m_fontSizeLabel->setFixedWidth(58);
    m_fontSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeLayout->addWidget(m_fontSizeLabel);
    appearance->addRow(sizeRow);

    m_fontPicker = new QComboBox(page);
    m_fontPicker->addItem(QStringLiteral("System Monospaced"), QString(""));
    // The family name is both the text and the data. A stored family that is not in this list
    // leaves the picker without a selection.
    for (const QString& family : monospacedFontFamilies()) m_fontPicker->addItem(family, family);
    appearance->addRow(QStringLiteral("Font"), m_fontPicker);
    using P = EditorPreferences;
    appearance->addRow(addToggle(QStringLiteral("Show line numbers"), P::showLineNumbersKey, &P::showLineNumbers,
                                 &P::setShowLineNumbers));
    appearance->addRow(addToggle(QStringLiteral("Wrap long lines"), P::wrapLinesKey, &P::wrapLines, &P::setWrapLines));
    appearance->addRow(addToggle(QStringLiteral("Highlight the current line"), P::highlightCurrentLineKey,
                                 &P::highlightCurrentLine, &P::setHighlightCurrentLine));
    appearance->addRow(addToggle(QStringLiteral("Show invisible characters"), P::showInvisiblesKey, &P::showInvisibles,
                                 &P::setShowInvisibles));
    appearance->addRow(addToggle(QStringLiteral("Syntax highlighting"), P::syntaxHighlightingKey,
                                 &P::syntaxHighlighting, &P::setSyntaxHighlighting));

    // Typing.
    QFormLayout* typing = settingsSection(QStringLiteral("Typing"), column, page);
    m_tabWidthPicker = new QComboBox(page);
    // The width is stored as the row's data, so nobody has to parse the visible text "4 spaces". A
    // width outside these four would match no row.
    for (const qint64 width : {2, 3, 4, 8})
        m_tabWidthPicker->addItem(QString::number(width) + QStringLiteral(" spaces"), width);
    typing->addRow(QStringLiteral("Tab width"), m_tabWidthPicker);
    typing->addRow(addToggle(QStringLiteral("Insert spaces instead of tabs"), P::insertsSpacesKey, &P::insertsSpaces,
                             &P::setInsertsSpaces));
    typing->addRow(addToggle(QStringLiteral("Indent new lines automatically"), P::autoIndentKey, &P::autoIndent,
                             &P::setAutoIndent));
    typing->addRow(addToggle(QStringLiteral("Close brackets and quotes automatically"), P::autoPairBracketsKey,
                             &P::autoPairBrackets, &P::setAutoPairBrackets));
    typing->addRow(addToggle(QStringLiteral("Highlight matching brackets"), P::highlightMatchingBracketsKey,
                             &P::highlightMatchingBrackets, &P::setHighlightMatchingBrackets));

    // When saving.
    QFormLayout* saving = settingsSection(QStringLiteral("When saving"), column, page);
    saving->addRow(addToggle(QStringLiteral("Trim trailing whitespace"), P::trimTrailingWhitespaceOnSaveKey,
                             &P::trimTrailingWhitespaceOnSave, &P::setTrimTrailingWhitespaceOnSave));
    saving->addRow(addToggle(QStringLiteral("Ensure a newline at end of file"), P::ensureFinalNewlineOnSaveKey,
                             &P::ensureFinalNewlineOnSave, &P::setEnsureFinalNewlineOnSave));
    column->addWidget(settingsFooter(
        QStringLiteral("These change lines you did not edit, so they are off unless you turn them on."), page));

    // Text encoding.
    QFormLayout* encoding = settingsSection(QStringLiteral("Text encoding"), column, page);
    m_encodingPicker = new QComboBox(page);
    // The raw value is the data because it is what a reload searches for and what the change
    // handler turns back into an encoding; the display name can change freely.
    for (const TextEncoding e : allTextEncodings()) m_encodingPicker->addItem(displayName(e), rawValue(e));
    encoding->addRow(QStringLiteral("Default encoding"), m_encodingPicker);
    column->addWidget(settingsFooter(QStringLiteral("Used when a file has no byte-order mark and is not valid UTF-8. "
                                                    "Change a document's encoding from its status bar."),
                                     page));

    // Large files.
    QFormLayout* large = settingsSection(QStringLiteral("Large files"), column, page);
    m_largeFilePicker = new QComboBox(page);
    for (const EditorLargeFileBehavior behavior : EditorLargeFileBehaviors::allCases()) {
        QString title;
        // There is no default branch, so a behavior added to the enumeration gets an empty title
        // until it has a case here.
        switch (behavior) {
        case EditorLargeFileBehavior::warn:
            title = QStringLiteral("Ask");
            break;
        case EditorLargeFileBehavior::openReduced:
            title = QStringLiteral("Open with highlighting off");
            break;
        case EditorLargeFileBehavior::refuse:
            title = QStringLiteral("Don't open");
            break;
        }
        m_largeFilePicker->addItem(title, EditorLargeFileBehaviors::id(behavior));
    }
    large->addRow(QStringLiteral("When opening"), m_largeFilePicker);
    // The three sizes are 2, 8 and 64 times 1,048,576 bytes. They are literals of this text, so a
    // change of the limits it describes has to be repeated here.
    column->addWidget(settingsFooter(
        QStringLiteral("Above ") + formatByteCount(2'097'152) +
            QStringLiteral(" syntax highlighting is switched off so scrolling stays smooth. Above ") +
            formatByteCount(8'388'608) + QStringLiteral(" this setting decides what happens. Files over ") +
            formatByteCount(67'108'864) + QStringLiteral(" are never opened in the editor."),
        page));

    // Recovery.
    QFormLayout* recovery = settingsSection(QStringLiteral("Recovery"), column, page);
    recovery->addRow(addToggle(QStringLiteral("Keep unsaved changes for recovery"), P::keepRecoveryDraftsKey,
                               &P::keepRecoveryDrafts, &P::setKeepRecoveryDrafts));
    auto* draftRow = new QWidget(page);
    auto* draftLayout = new QHBoxLayout(draftRow);
    draftLayout->setContentsMargins(0, 0, 0, 0);
    draftLayout->addWidget(new QLabel(QStringLiteral("Recovery data"), draftRow));
    draftLayout->addStretch(1);
    m_draftSizeLabel = new QLabel(draftRow);
    UiStyle::setTextColor(m_draftSizeLabel, UiStyle::secondary(m_draftSizeLabel->palette()));
    draftLayout->addWidget(m_draftSizeLabel);
    m_deleteDrafts = new QPushButton(QStringLiteral("Delete…"), draftRow);
    // Keeps the Return key in an enclosing dialog from triggering this button.
    m_deleteDrafts->setAutoDefault(false);
    draftLayout->addWidget(m_deleteDrafts);
    recovery->addRow(draftRow);
    column->addWidget(settingsFooter(QStringLiteral("Unsaved edits are kept on this computer so a crash does not lose "
                                                    "them. Nothing is uploaded until you save."),
                                     page));
    // The stretch takes the spare height, so the groups stay together at the top of a tall window.
    column->addStretch(1);
    // Zero bytes disables the delete button until the first size has been read, which starts when
    // the page is shown.
    setDraftBytes(0);

    // The controls get their first values before any handler is connected, and all toggles must
    // have been added by now.
    reload();

    // The label follows every movement, 27 showing as "13.5 pt", while storing waits as long as
    // the handle is held. During a reload the handler leaves m_fontSize alone, so a stored size
    // between two half points is not rounded.
    connect(m_fontSizeSlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_reloading) return;
        m_fontSize = value / 2.0;
        showFontSize();
        // Keyboard and wheel steps store at once; a drag stores where it starts and ends.
        if (!m_fontSizeSlider->isSliderDown()) storeFontSize();
    });
    connect(m_fontSizeSlider, &QSlider::sliderPressed, this, &EditorSettingsPane::storeFontSize);
    // The slider reports each step of a drag, so m_fontSize already holds the last position when
    // the handle is released.
    connect(m_fontSizeSlider, &QSlider::sliderReleased, this, &EditorSettingsPane::storeFontSize);
    connect(m_fontPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A negative index means that no row is selected, so there is no value to store.
        if (index < 0) return;
        const QString name = m_fontPicker->itemData(index).toString();
        store([name](EditorPreferences& p) { p.setFontName(name); });
    });
    connect(m_tabWidthPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const qint64 width = m_tabWidthPicker->itemData(index).toLongLong();
        store([width](EditorPreferences& p) { p.setTabWidth(width); });
    });
    connect(m_encodingPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const std::optional<TextEncoding> e = textEncodingFromRaw(m_encodingPicker->itemData(index).toString());
        // Text that names no encoding gives an empty optional, and then nothing is stored. The
        // lambda may dereference its copy because of this test.
        if (e) store([e](EditorPreferences& p) { p.setDefaultEncoding(*e); });
    });
    connect(m_largeFilePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto behavior = EditorLargeFileBehaviors::fromId(m_largeFilePicker->itemData(index).toString());
        if (behavior) store([behavior](EditorPreferences& p) { p.setLargeFileBehavior(*behavior); });
    });
    // The write member is copied into the lambda, since `t` ends with its loop step. The signal
    // also fires when a reload sets a box; the flag checked in `store` drops that case.
    for (const Toggle& t : m_toggles) {
        connect(t.box, &QCheckBox::toggled, this,
                [this, write = t.write](bool on) { store([write, on](EditorPreferences& p) { (p.*write)(on); }); });
    }
    connect(m_deleteDrafts, &QPushButton::clicked, this, &EditorSettingsPane::confirmDraftDelete);

    // Posted from any thread: read again on this one.
    PreferencesHub& hub = PreferencesHub::instance();
    // Queueing also lets a store made by this page finish first: the reload runs from the event
    // loop, not inside the handler of the control that changed.
    connect(&hub, &PreferencesHub::orvelEditorPreferencesChanged, this, &EditorSettingsPane::reload,
            Qt::QueuedConnection);
    connect(&hub, &PreferencesHub::orvelPreferencesDidChangeExternally, this, &EditorSettingsPane::reload,
            Qt::QueuedConnection);
}

QStringList EditorSettingsPane::monospacedFontFamilies() {
    QStringList kept;
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPointSizeF(12);
        const QFontInfo info(font);
        // QFontInfo describes the font that was really matched, not the one asked for. A family
        // that resolves to another name is a substitute and is left out, even when that substitute
        // has a fixed pitch.
        if (info.family() == family && info.fixedPitch()) kept << family;
    }
    std::sort(kept.begin(), kept.end());
    // std::unique removes only neighbouring duplicates, so it depends on the sort before it.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

// Records the box with the pair of members that read and write its preference, so one loop in
// `reload` and one in the constructor serve every toggle. A toggle added after those loops have
// run would be neither filled nor connected. The box has no parent until the caller adds it to a
// form.
QCheckBox* EditorSettingsPane::addToggle(const QString& title, const char* key, bool (EditorPreferences::*read)() const,
                                         void (EditorPreferences::*write)(bool)) {
    auto* box = new QCheckBox(title);
    m_toggles.append({QString::fromLatin1(key), box, read, write});
    return box;
}

QCheckBox* EditorSettingsPane::toggle(const QString& key) const {
    for (const Toggle& t : m_toggles)
        if (t.key == key) return t.box;
    return nullptr;
}

// The guarded pointer becomes null by itself when the closed box is deleted.
QMessageBox* EditorSettingsPane::deleteConfirmation() const { return m_confirmation; }

// Setting a control emits its change signal before the call returns, so the flag has to stay up
// until the last assignment. Without it, reading the preferences would write them back and
// announce a change.
void EditorSettingsPane::reload() {
    m_reloading = true;
    m_fontSize = m_preferences.fontSize();
    // Only the handle is limited to the range: a size of 30 would put it at 56 while m_fontSize
    // and the label kept 30.0.
    m_fontSizeSlider->setValue(int(qBound<double>(settingsSliderMinimum, m_fontSize * 2, settingsSliderMaximum)));
    showFontSize();
    settingsSelect(m_fontPicker, m_preferences.fontName());
    settingsSelect(m_tabWidthPicker, m_preferences.tabWidth());
    settingsSelect(m_encodingPicker, rawValue(m_preferences.defaultEncoding()));
    settingsSelect(m_largeFilePicker, EditorLargeFileBehaviors::id(m_preferences.largeFileBehavior()));
    for (const Toggle& t : m_toggles) t.box->setChecked((m_preferences.*t.read)());
    m_reloading = false;
}

// The write comes before the notice because listeners read the preferences again when they hear
// it. The early return also breaks the circle in which a reload would store, announce and so cause
// the next reload.
void EditorSettingsPane::store(const std::function<void(EditorPreferences&)>& write) {
    if (m_reloading) return;
    write(m_preferences);
    PreferencesHub::instance().postEditorPreferencesChanged();
}

// Takes m_fontSize and not the slider's position. Pressing the handle without moving it therefore
// stores the same size again, even one such as 13.3 that lies between two steps.
void EditorSettingsPane::storeFontSize() {
    const double size = m_fontSize;
    store([size](EditorPreferences& p) { p.setFontSize(size); });
}

void EditorSettingsPane::showFontSize() {
    m_fontSizeLabel->setText(QString::asprintf("%.1f", m_fontSize) + QStringLiteral(" pt"));
}

// The size is requested at each showing, since drafts can come and go while the page is hidden.
void EditorSettingsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadDraftSize();
}

// The label keeps its previous text until the size arrives in the callback.
void EditorSettingsPane::loadDraftSize() {
    EditorDraftStore& drafts = m_drafts ? *m_drafts : EditorDraftStore::shared();
    thenWhileAlive(drafts.totalSize(), this, [this](qint64 bytes) { setDraftBytes(bytes); });
}

// A negative size is displayed as zero bytes, but it leaves the button enabled, because only
// exactly 0 disables it. The signal goes out last and carries the unchanged number, so a listener
// finds the label and the button already updated.
void EditorSettingsPane::setDraftBytes(qint64 bytes) {
    m_draftBytes = bytes;
    m_draftSizeLabel->setText(formatByteCount(qMax<qint64>(bytes, 0)));
    m_deleteDrafts->setEnabled(bytes != 0);
    Q_EMIT draftBytesChanged(bytes);
}

void EditorSettingsPane::confirmDraftDelete() {
    // Only one confirmation can be up; a second request while it is open does nothing.
    if (m_confirmation) return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteDraftsConfirmation"));
    // Deletion on close clears m_confirmation, which lets the next click open a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("Delete all recovered edits?"));
    box->setInformativeText(
        QStringLiteral("Any document with unsaved changes that has not been saved will lose them."));
    box->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel answers both Return and Escape, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove) deleteAllDrafts();
    });
    m_confirmation = box;
    // `open` returns at once instead of waiting for the answer, so the decision is handled in the
    // buttonClicked connection above.
    box->open();
}

void EditorSettingsPane::deleteAllDrafts() {
    // The same choice of store as in `loadDraftSize`, so the drafts deleted are those whose size
    // is displayed.
    EditorDraftStore& drafts = m_drafts ? *m_drafts : EditorDraftStore::shared();
    // The store's queue runs one job at a time, so the size is read after the deletion.
    drafts.removeAll();
    // The size is read again instead of being set to 0, so drafts that are still there after the
    // removal keep counting.
    thenWhileAlive(drafts.totalSize(), this, [this](qint64 bytes) { setDraftBytes(bytes); });
}

#include "moc_EditorSettingsPane.cpp"
