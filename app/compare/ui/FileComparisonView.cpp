/*
 * Shows one comparison as a message, a binary view or a text diff, and changes widgets only as far
 * as the model's state demands. The model's signals lead to refresh(), which picks the body from
 * the kind of result held; text goes through buildText() once, then refreshBar() and refreshBody()
 * on each pass. m_shown records which body stands, and clearBody() has to run before another kind
 * is built, since the member pointers refer to the old widgets. Clicks on the options go to the
 * model rather than to the view, and the screen follows when the model signals back.
 */
#include "compare/ui/FileComparisonView.h"

#include "common/text/ByteCount.h"
#include "compare/CompareEditState.h"
#include "compare/diff/DiffRender.h"
#include "compare/ui/BinaryCompareView.h"
#include "compare/ui/diff/ChangeNavigationControls.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffStylePicker.h"
#include "compare/ui/PatchExport.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame* comparisonDivider(QWidget* parent) { return new Divider(Qt::Horizontal, parent, Divider::Box::thin); }

void tintSecondary(QLabel* label) { UiStyle::setTextColor(label, UiStyle::secondary(label->palette())); }

}  // namespace

// The setup is moved into the model, so later code reads it back through m_model->setup(). Model
// and navigator are children of the view and go with it. The closing refresh() gives the view a
// body before it is first shown and the model started.
FileComparisonView::FileComparisonView(FileComparisonSetup setup, DefaultsSuite& suite, QWidget* parent)
    : QWidget(parent),
      m_model(new FileComparisonModel(std::move(setup), suite, this)),
      m_navigator(new DiffNavigator(this)) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Settings and rows may change what kind of body shows; an opened fold redraws the rows only,
    // and a save error raises its alert only.
    connect(m_model, &FileComparisonModel::settingsChanged, this, &FileComparisonView::refresh);
    connect(m_model, &FileComparisonModel::rowsChanged, this, &FileComparisonView::refresh);
    // The test on m_shown is needed: for a message or a binary pair clearBody() has left m_body
    // and m_bodyLayout null, and refreshBody() uses both unchecked.
    connect(m_model, &FileComparisonModel::foldsChanged, this, [this] {
        if (m_shown == Shown::Text) refreshBody();
    });
    connect(m_model, &FileComparisonModel::saveErrorChanged, this, &FileComparisonView::showSaveError);
    refresh();
}

void FileComparisonView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, so start() can be called more than
    // once in the view's life.
    m_model->start();
}

QWidget* FileComparisonView::editWindow() const {
    CompareEditState* state = m_model->setup().editState;
    // Null when the setup has no edit state and also when the state's window is not a QWidget, as
    // qobject_cast passes null through. savePatch() hands the result on as it is.
    return state ? qobject_cast<QWidget*>(state->window()) : nullptr;
}

void FileComparisonView::copyPatch() {
    QString error;
    const QString patch = m_model->patchText(&error);
    // Failure is told by the error text, not by an empty patch.
    if (!error.isEmpty()) {
        showPatchFailure(error);
        return;
    }
    PatchExport::copy(patch);
}

void FileComparisonView::savePatch() {
    QString error;
    // The patch is made before PatchExport::save() is called, so a side that cannot be read ends
    // in the alert and no save begins.
    const QString patch = m_model->patchText(&error);
    if (!error.isEmpty()) {
        showPatchFailure(error);
        return;
    }
    PatchExport::save(patch, m_model->patchFileName(), editWindow());
}

void FileComparisonView::showPatchFailure(const QString& error) {
    // Closing the earlier alert first keeps repeated failures from stacking up dialogs.
    if (m_patchAlert) m_patchAlert->close();
    m_patchAlert = PatchExport::showFailure(error, window());
}

// Serves both the text bar and the binary view. The parent may be null, as the binary view's
// callback passes it.
QToolButton* FileComparisonView::makeExportButton(QWidget* parent, bool enabled) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolCatalog::icon(QStringLiteral("square.and.arrow.up"), 14, UiStyle::secondary(palette())));
    button->setPopupMode(QToolButton::InstantPopup);
    // InstantPopup makes the style draw a menu arrow beside the icon; the style sheet takes it
    // away.
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    button->setAccessibleName(QStringLiteral("Export patch"));
    button->setToolTip(QStringLiteral("Export the differences as a unified diff, for git apply or patch -p1. "
                                      "Exact text: the Ignore options do not apply."));
    auto* menu = new QMenu(button);
    // The button need not be a child of this view, so its menu could outlive it. The actions hang
    // on the button and check this pointer before they call back.
    QPointer<FileComparisonView> self(this);
    menu->addAction(QStringLiteral("Copy as Patch"), button, [self] {
        if (self) self->copyPatch();
    });
    menu->addAction(QStringLiteral("Save Patch\u2026"), button, [self] {
        if (self) self->savePatch();
    });
    button->setMenu(menu);
    button->setEnabled(enabled);
    return button;
}

// Leaves m_shown alone, so each caller sets it straight after. The render cache is kept too:
// renderedFrom_ and renderedSplit_ hold data, not widgets, and can fill a new view later.
void FileComparisonView::clearBody() {
    // Everything below the view goes; the pointers follow through QPointer or are reset here.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // This can run inside a signal from one of these very widgets, such as a click that
        // changes the model, so they are deleted later, from the event loop. The layout item
        // belongs to the caller after takeAt() and can go at once.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    m_bar = m_changeItems = m_unsavedBar = m_body = nullptr;
    m_unified = m_sideBySide = m_ignore = m_copyIntoA = m_copyIntoB = m_export = nullptr;
    m_name = nullptr;
    m_noChanges = m_unsavedLabel = nullptr;
    m_collapse = nullptr;
    m_ignoreMenu = nullptr;
    m_controls = nullptr;
    m_revert = m_save = nullptr;
    m_bodyLayout = nullptr;
    // The QPointer members are cleared by hand as well: until the event loop deletes the widgets
    // they would still point to them, and refreshBody() would reuse a view that is about to go.
    m_message = nullptr;
    m_single = nullptr;
    m_split = nullptr;
    m_binary = nullptr;
    m_shownMessage.clear();
}

void FileComparisonView::showMessage(const QString& symbol, const QString& title, const QString& text) {
    // Symbol, title and text together identify a message. A refresh that ends in the same three
    // leaves the widget standing instead of rebuilding it.
    const QString key = symbol + QLatin1Char('\n') + title + QLatin1Char('\n') + text;
    if (m_shown == Shown::Message && m_shownMessage == key) return;
    clearBody();
    m_shown = Shown::Message;
    m_shownMessage = key;
    m_message = new EditorMessageView(symbol, title, text, UiStyle::secondary(palette()), nullptr, this);
    m_layout->addWidget(m_message, 1);
}

// Safe to call at any time after construction and as often as the model signals: each branch
// rebuilds only when the kind of body changes and otherwise updates what stands. Any result that
// is not too large, unreadable or binary is treated as text.
void FileComparisonView::refresh() {
    const FileComparison& shown = m_model->displayed();
    const FileComparisonSetup& setup = m_model->setup();
    if (const auto* large = std::get_if<FileComparison::TooLarge>(&shown.value)) {
        showMessage(large->identical ? QStringLiteral("equal.circle") : QStringLiteral("doc.badge.ellipsis"),
                    large->identical ? QStringLiteral("The files are identical") : QStringLiteral("The files differ"),
                    QStringLiteral("One of them is over ") + formatByteCount(CompareEngine::kMaxAlignedBytes) +
                        QStringLiteral(", which is too large to align line by line."));
    } else if (const auto* unreadable = std::get_if<FileComparison::Unreadable>(&shown.value)) {
        showMessage(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Could not read a file"),
                    unreadable->message);
    } else if (const auto* binary = std::get_if<FileComparison::Binary>(&shown.value)) {
        if (m_shown != Shown::Binary) {
            clearBody();
            m_shown = Shown::Binary;
            // A path is passed on only if its file exists when the binary view is built; a missing
            // side arrives as nullopt.
            const auto existing = [](const std::optional<QString>& path) {
                return path && QFileInfo::exists(*path) ? path : std::nullopt;
            };
            QPointer<FileComparisonView> self(this);
            const bool identical = binary->identical;
            m_binary = new BinaryComparisonView(
                existing(setup.left), existing(setup.right), identical,
                [self, identical]() -> QWidget* {
                    return self ? self->makeExportButton(nullptr, !identical) : nullptr;
                },
                this);
            m_layout->addWidget(m_binary, 1);
        } else {
            // The same view stays while the result stays binary; only its verdict is updated.
            m_binary->setIdentical(binary->identical);
        }
    } else {
        // buildText() has to come first, because refreshBar() and refreshBody() use the widgets it
        // makes without checking them. It runs on entering text mode only, while the two refreshes
        // run every time.
        if (m_shown != Shown::Text) {
            clearBody();
            m_shown = Shown::Text;
            buildText();
        }
        refreshBar();
        refreshBody();
    }
    // Asked after every refresh and not only on the model's signal, so an error the model already
    // holds is raised as well.
    showSaveError();
}

void FileComparisonView::showSaveError() {
    // This is called often, so a standing alert blocks a second one. Once it is closed and
    // deleted, the QPointer turns null and the next error can be shown.
    if (m_model->saveError() && !m_saveAlert) {
        m_saveAlert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't save"),
                                      QStringLiteral("Couldn't save"), QMessageBox::NoButton, this);
        m_saveAlert->setInformativeText(*m_model->saveError());
        m_saveAlert->setTextFormat(Qt::PlainText);
        m_saveAlert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
        m_saveAlert->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the alert clears the error in the model. Without this the next refresh() would
        // find the error still there and raise the alert again.
        connect(m_saveAlert, &QMessageBox::finished, m_model, &FileComparisonModel::clearSaveError);
        // open() returns at once and does not block, which is why the clearing hangs on the
        // finished signal.
        m_saveAlert->open();
    }
}

// Makes the widgets of text mode from top to bottom: options bar, divider, unsaved bar with its
// own divider, and an empty body. Checked states, visibility and most enabled states are left to
// refreshBar(), the content of the body to refreshBody().
void FileComparisonView::buildText() {
    const FileComparisonSetup& setup = m_model->setup();
    const QColor secondary = UiStyle::secondary(palette());

    m_bar = new QWidget(this);
    m_bar->setAutoFillBackground(true);
    m_bar->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);

    const DiffStylePicker picker = makeDiffStylePicker(m_bar);
    m_unified = picker.unified;
    m_sideBySide = picker.sideBySide;
    // These connect to clicked, not toggled. refreshBar() calls setChecked(), which emits toggled
    // but never clicked, so showing the model's state does not write it back to the model. The
    // collapse box relies on the same, and the menu actions do so through triggered.
    connect(m_unified, &QToolButton::clicked, m_model, [this] { m_model->setStyle(DiffStyle::Unified); });
    connect(m_sideBySide, &QToolButton::clicked, m_model, [this] { m_model->setStyle(DiffStyle::SideBySide); });
    row->addWidget(picker.picker);

    if (setup.name) {
        m_name = new MiddleElidedLabel(m_bar);
        m_name->setFont(UiStyle::font(11.5, QFont::Medium));
        m_name->setFullText(*setup.name);
        // With an ignored width the label's text sets no minimum for the bar, so a long name is
        // elided instead of widening the window.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_name, 1);
    }
    row->addSpacing(8);
    row->addStretch(1);

    m_collapse = new QCheckBox(QStringLiteral("Collapse unchanged"), m_bar);
    m_collapse->setToolTip(QStringLiteral("Fold runs of unchanged lines, keeping %1 lines of context around each "
                                          "change. Click a fold to open it.")
                               .arg(3));
    connect(m_collapse, &QCheckBox::clicked, m_model, [this](bool on) { m_model->setCollapse(on); });
    row->addWidget(m_collapse);

    m_ignore = new QToolButton(m_bar);
    m_ignore->setPopupMode(QToolButton::InstantPopup);
    m_ignore->setToolTip(QStringLiteral("Treat lines as the same when they differ only in these"));
    m_ignoreMenu = new QMenu(m_ignore);
    // One handler serves the three options through a pointer to member. It reads the model's
    // options at the time of the click, changes one flag and sets the whole: with Case already on,
    // ticking Whitespace gives both.
    const auto toggle = [this](const QString& text, bool DiffOptions::*flag) {
        QAction* action = m_ignoreMenu->addAction(text);
        action->setCheckable(true);
        // The action is already in the menu here, so size() - 1 is its own index: 0 for the first,
        // 1 and 2 for the next.
        action->setData(QVariant::fromValue(static_cast<int>(m_ignoreMenu->actions().size() - 1)));
        connect(action, &QAction::triggered, m_model, [this, flag](bool on) {
            DiffOptions options = m_model->options();
            options.*flag = on;
            m_model->setOptions(options);
        });
    };
    // The order matters: refreshBar() finds these actions by position, 0 for whitespace, 1 for
    // line endings and 2 for case. A new entry has to be matched there.
    toggle(QStringLiteral("Whitespace"), &DiffOptions::ignoreWhitespace);
    toggle(QStringLiteral("Line Endings (CRLF / LF)"), &DiffOptions::ignoreLineEndings);
    toggle(QStringLiteral("Case"), &DiffOptions::ignoreCase);
    m_ignore->setMenu(m_ignoreMenu);
    row->addWidget(m_ignore);

    m_noChanges = new QLabel(QStringLiteral("No changes"), m_bar);
    m_noChanges->setFont(UiStyle::font(11));
    m_noChanges->setMinimumWidth(140);
    m_noChanges->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    tintSecondary(m_noChanges);
    row->addWidget(m_noChanges);

    // Copy buttons, navigation and export share one parent, so refreshBar() can hide or show them
    // in a single call.
    m_changeItems = new QWidget(m_bar);
    auto* items = new QHBoxLayout(m_changeItems);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);
    auto* copies = new QHBoxLayout;
    copies->setSpacing(2);
    // Capturing by reference is fine for this helper, as it is used only within this function. The
    // click handler outlives the function and therefore captures by value.
    const auto copyButton = [&](const char* symbol, const QKeySequence& keys, const QString& name, bool intoB) {
        auto* button = new QToolButton(m_changeItems);
        button->setAutoRaise(true);
        button->setIcon(SymbolCatalog::icon(QString::fromLatin1(symbol), 14, secondary));
        button->setShortcut(keys);
        button->setAccessibleName(name);
        connect(button, &QToolButton::clicked, m_model,
                [this, intoB] { m_model->copyCurrentChange(m_navigator->current(), intoB); });
        copies->addWidget(button);
        return button;
    };
    // The false and true at the end are the intoB flag: A is the left side, B the right one.
    m_copyIntoA = copyButton("arrow.left.to.line", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left),
                             QStringLiteral("Copy change to A"), false);
    m_copyIntoB = copyButton("arrow.right.to.line", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Right),
                             QStringLiteral("Copy change to B"), true);
    // The tooltip is chosen once from the setup. Whether the button can be pressed is asked of the
    // model again in each refreshBar().
    m_copyIntoA->setToolTip(setup.leftReadOnly ? QStringLiteral("A is a downloaded copy and can't be changed here")
                                               : QStringLiteral("Copy this change from B into A (Ctrl+Alt+Left)"));
    m_copyIntoB->setToolTip(setup.rightReadOnly ? QStringLiteral("B is a downloaded copy and can't be changed here")
                                                : QStringLiteral("Copy this change from A into B (Ctrl+Alt+Right)"));
    items->addLayout(copies);
    // Zero is only a start value; refreshBar() sets the real count before the bar is seen.
    m_controls = new ChangeNavigationControls(m_navigator, 0, m_changeItems);
    items->addWidget(m_controls);
    // Enabled without a condition, because the group around it is hidden when there are no changed
    // lines.
    m_export = makeExportButton(m_changeItems, true);
    items->addWidget(m_export);
    row->addWidget(m_changeItems);

    m_layout->addWidget(m_bar);
    m_layout->addWidget(comparisonDivider(this));

    m_unsavedBar = new QWidget(this);
    m_unsavedBar->setAutoFillBackground(true);
    QPalette tinted = m_unsavedBar->palette();
    const QColor base = tinted.color(QPalette::Window);
    // The two weights used below add up to 1, so a channel cannot leave the range 0 to 1. A window
    // channel of 1.0 with an orange channel of 0.5 gives 0.92 + 0.04 = 0.96.
    const QColor orange = UiStyle::orange();
    // Orange at 8 % over the window colour, painted opaque so nothing shows through.
    tinted.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.92f + orange.redF() * 0.08f,
                                                       base.greenF() * 0.92f + orange.greenF() * 0.08f,
                                                       base.blueF() * 0.92f + orange.blueF() * 0.08f));
    m_unsavedBar->setPalette(tinted);
    auto* unsaved = new QHBoxLayout(m_unsavedBar);
    unsaved->setContentsMargins(10, 5, 10, 5);
    unsaved->setSpacing(10);
    auto* pencil = new QLabel(m_unsavedBar);
    pencil->setPixmap(SymbolCatalog::pixmap(QStringLiteral("pencil.circle.fill"), 14, orange, devicePixelRatioF()));
    unsaved->addWidget(pencil);
    m_unsavedLabel = new QLabel(m_unsavedBar);
    m_unsavedLabel->setFont(UiStyle::font(11.5, QFont::Medium));
    m_unsavedLabel->setTextFormat(Qt::PlainText);
    unsaved->addWidget(m_unsavedLabel);
    unsaved->addStretch(1);
    m_revert = new QPushButton(QStringLiteral("Revert"), m_unsavedBar);
    connect(m_revert, &QPushButton::clicked, m_model, &FileComparisonModel::discardEdits);
    unsaved->addWidget(m_revert);
    m_save = new QPushButton(m_unsavedBar);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, m_model, [this] { m_model->saveTexts(); });
    unsaved->addWidget(m_save);
    m_layout->addWidget(m_unsavedBar);
    auto* unsavedDivider = comparisonDivider(this);
    // No member holds this divider; refreshBar() looks it up by this name, so both places have to
    // use the same string.
    unsavedDivider->setObjectName(QStringLiteral("unsavedDivider"));
    m_layout->addWidget(unsavedDivider);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    // Among the view's rows only the body has a stretch factor, so it takes the height the bars
    // leave.
    m_layout->addWidget(m_body, 1);
}

// Copies the model's state into the bar's widgets. Valid only after buildText(), as no pointer is
// checked.
void FileComparisonView::refreshBar() {
    const DiffOptions options = m_model->options();
    m_unified->setChecked(m_model->style() == DiffStyle::Unified);
    m_sideBySide->setChecked(m_model->style() == DiffStyle::SideBySide);
    m_collapse->setChecked(m_model->collapse());
    const QList<QAction*> toggles = m_ignoreMenu->actions();
    toggles[0]->setChecked(options.ignoreWhitespace);
    toggles[1]->setChecked(options.ignoreLineEndings);
    toggles[2]->setChecked(options.ignoreCase);
    m_ignore->setText(options.any() ? QStringLiteral("Ignoring ") + options.summary() : QStringLiteral("Ignore"));

    const int changed = m_model->displayedChangedLines();
    // Just one of the two shows: with 0 changed lines the label, from 1 line on the controls.
    m_noChanges->setVisible(changed < 1);
    m_changeItems->setVisible(changed >= 1);
    m_controls->setChangedLines(changed);
    m_copyIntoA->setEnabled(m_model->canCopyInto(false));
    m_copyIntoB->setEnabled(m_model->canCopyInto(true));

    const auto sides = m_model->unsavedSides();
    m_unsavedBar->setVisible(sides.has_value());
    findChild<QFrame*>(QStringLiteral("unsavedDivider"))->setVisible(sides.has_value());
    // Without unsaved sides the bar is hidden and keeps its old texts. If the model names "A",
    // they read "Unsaved changes in A" and "Save A".
    if (sides) {
        m_unsavedLabel->setText(QStringLiteral("Unsaved changes in ") + *sides);
        m_save->setText(QStringLiteral("Save ") + *sides);
        // Setting the text resets the shortcut to its mnemonic.
        m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    }
}

// Keeps one child in the body: a message when no line differs, else the one-column or the
// two-column view. The others are deleted on the way. It may run only while text is shown.
void FileComparisonView::refreshBody() {
    const FileComparisonSetup& setup = m_model->setup();
    const DiffOptions options = m_model->options();
    if (m_model->displayedChangedLines() == 0) {
        // "Identical" only of equal bytes; a difference the rows cannot show is named.
        const std::optional<QString> hidden = m_model->hiddenDifference();
        const QString same = options.any() ? QStringLiteral("Both sides hold the same text, ignoring ") +
                                                 options.summary() + QLatin1Char('.')
                                           : QStringLiteral("Both sides hold the same text.");
        // The hidden difference is spelled out only while no Ignore option is on. With options on,
        // the text says what was ignored, and the title below still says that the files differ.
        const QString text = hidden && !options.any() ? *hidden + QLatin1Char('.') : same;
        if (m_message && m_message->messageLabel()->text() == text) return;
        delete m_single;
        delete m_split;
        delete m_message;
        m_message = new EditorMessageView(QStringLiteral("equal.circle"),
                                          hidden ? QStringLiteral("The files differ")
                                                 : QStringLiteral("The files are identical"),
                                          text, UiStyle::secondary(palette()), nullptr, m_body);
        m_bodyLayout->addWidget(m_message);
        return;
    }
    // A plain delete clears the QPointer at once, so a later pass sees that the message is gone
    // and builds a new one. Deleting a null pointer does nothing. The same holds for m_split and
    // m_single below.
    delete m_message;
    // Holds the inputs the rendering depends on. Style is among them, so going from two columns to
    // one and back renders anew each time.
    RenderKey key{m_model->drawnRows(), m_model->style(), setup.language, DiffPalette::currentAppearance()};
    // Before the first rendering renderedFrom_ is empty, which never equals a key, so that pass
    // always renders.
    const bool same = renderedFrom_ == key;
    if (!same) renderedFrom_ = key;
    const QList<AlignedRow>& rows = key.rows;
    if (m_model->style() == DiffStyle::Unified) {
        delete m_split;
        // The view holds what it shows; the column is not kept beside it.
        if (same && m_single) return;
        // Also reached with an unchanged key when the old view was deleted, for a message or by
        // clearBody(): the rendered column was held by that view alone and has to be made again.
        SingleColumnContent content{renderSingleColumn(rows, setup.language, key.appearance), m_navigator, true};
        if (m_single) {
            // Updating in place keeps the widget and its fold connection; that connection is made
            // only where the view is created.
            m_single->setContent(content);
        } else {
            m_single = new SingleColumnDiffView(content, m_body);
            connect(m_single, &SingleColumnDiffView::expandFoldRequested, m_model, &FileComparisonModel::expandFold);
            m_bodyLayout->addWidget(m_single);
        }
        return;
    }
    delete m_single;
    SideBySideContent content;
    // Unlike the single column, the two columns are kept here, so a new view can be filled from
    // them without rendering when the key is unchanged.
    if (!same) renderedSplit_ = renderSideBySide(rows, setup.language, key.appearance);
    content.columns = renderedSplit_;
    content.navigator = m_navigator;
    content.expandableFolds = true;
    // There is no early return in this style, because these flags can change while the rows stay
    // equal, for instance once the texts have been read. They are therefore passed to the view on
    // every pass.
    content.copiesChanges = bool(m_model->texts());
    content.canCopyIntoLeft = m_model->canCopyInto(false);
    content.canCopyIntoRight = m_model->canCopyInto(true);
    if (m_split) {
        m_split->setContent(content);
    } else {
        m_split = new SideBySideDiffView(content, m_body);
        connect(m_split, &SideBySideDiffView::expandFoldRequested, m_model, &FileComparisonModel::expandFold);
        connect(m_split, &SideBySideDiffView::copyChangeRequested, m_model, &FileComparisonModel::copyChange);
        m_bodyLayout->addWidget(m_split);
    }
}

#include "moc_FileComparisonView.cpp"
