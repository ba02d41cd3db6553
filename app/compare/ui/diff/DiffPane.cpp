/*
 * Shows a unified diff text under a toolbar, as one column or side by side. The style and the
 * full-file choice live in the preferences, not in the pane: a click stores the value and posts to
 * the hub, and refresh, connected to the hub's change signals, reads it back. refresh sets the
 * buttons, then rebuilds the diff view if needed, then updates the hunk bar. The pane never stages
 * or discards anything itself; it emits a hunk index for its owner to act on.
 */
#include "compare/ui/diff/DiffPane.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "compare/diff/DiffPaneModel.h"
#include "compare/diff/DiffRender.h"
#include "compare/diff/UnifiedPatch.h"
#include "common/MonospaceFont.h"
#include "compare/ui/diff/DiffStylePicker.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

DiffPane::DiffPane(DefaultsSuite& suite, QWidget* parent) : QWidget(parent), m_suite(suite) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(8);

    const DiffStylePicker picker = makeDiffStylePicker(toolbar);
    m_unified = picker.unified;
    m_sideBySide = picker.sideBySide;
    // clicked comes only from the user, not from setChecked, so refresh can set the buttons
    // without storing the preference again. The same holds for the check box below.
    connect(m_unified, &QToolButton::clicked, this, [this] { storeStyle(DiffStyle::Unified); });
    connect(m_sideBySide, &QToolButton::clicked, this, [this] { storeStyle(DiffStyle::SideBySide); });
    row->addWidget(picker.picker);

    m_fullFile = new QCheckBox(QStringLiteral("Full file"), toolbar);
    m_fullFile->setToolTip(
        QStringLiteral("Show every line of the file, not just the changes and the lines around them"));
    m_fullFile->setFont(UiStyle::font(11));
    connect(m_fullFile, &QCheckBox::clicked, this, [this](bool on) {
        m_suite.setBool(QString::fromLatin1(DiffPaneModel::fullFileKey), on);
        PreferencesHub::instance().postDidChange();
    });
    row->addWidget(m_fullFile);
    row->addStretch(1);

    m_hunkBar = new QWidget(toolbar);
    auto* bar = new QHBoxLayout(m_hunkBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(6);
    const QColor tint = UiStyle::secondary(palette());
    m_previous = new QToolButton(m_hunkBar);
    m_previous->setAutoRaise(true);
    m_previous->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.left"), 12, tint));
    m_previous->setAccessibleName(QStringLiteral("Previous hunk"));
    m_next = new QToolButton(m_hunkBar);
    m_next->setAutoRaise(true);
    m_next->setIcon(SymbolCatalog::icon(QStringLiteral("chevron.right"), 12, tint));
    m_next->setAccessibleName(QStringLiteral("Next hunk"));
    m_hunkLabel = new QLabel(m_hunkBar);
    QFont digits = monospaceFont();  // digits of one width, so the count does not jiggle
    digits.setPointSizeF(11 * 0.75);
    m_hunkLabel->setFont(digits);
    UiStyle::setTextColor(m_hunkLabel, UiStyle::secondary(palette()));
    m_header = new QLabel(m_hunkBar);
    QFont headerFont = monospaceFont();
    headerFont.setPointSizeF(10 * 0.75);
    m_header->setFont(headerFont);
    UiStyle::setTextColor(m_header, UiStyle::tertiary(palette()));
    // The same width as the eliding in refreshHunkBar; change both together.
    m_header->setMaximumWidth(130);
    // The header is text from the diff; left to itself, a label would render anything that looks
    // like markup.
    m_header->setTextFormat(Qt::PlainText);
    m_stage = new QPushButton(QStringLiteral("Stage"), m_hunkBar);
    m_discard = new QPushButton(QStringLiteral("Discard"), m_hunkBar);
    QPalette red = m_discard->palette();
    red.setColor(QPalette::ButtonText, UiStyle::red());
    m_discard->setPalette(red);
    for (QPushButton* button : {m_stage, m_discard}) button->setFont(UiStyle::font(11));
    bar->addWidget(m_previous);
    bar->addWidget(m_hunkLabel);
    bar->addWidget(m_next);
    bar->addWidget(m_header);
    bar->addWidget(m_stage);
    bar->addWidget(m_discard);
    row->addWidget(m_hunkBar);

    // The stored index is first mapped to the hunk shown for the present count, so a step starts
    // from what the label says even if the text now has fewer hunks.
    connect(m_previous, &QToolButton::clicked, this, [this] {
        const int count = int(DiffPaneModel::hunkHeaders(shownText()).size());
        m_currentHunk = std::max(DiffPaneModel::shownHunk(m_currentHunk, count) - 1, 0);
        refreshHunkBar();
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        const int count = int(DiffPaneModel::hunkHeaders(shownText()).size());
        // Stays on the last hunk: with three hunks and index 2 shown, min(3, 2) is 2. The count is
        // at least 1 while the bar is visible, as refreshHunkBar hides it when there are no
        // headers.
        m_currentHunk = std::min(DiffPaneModel::shownHunk(m_currentHunk, count) + 1, count - 1);
        refreshHunkBar();
    });
    connect(m_stage, &QPushButton::clicked, this, [this] {
        const int count = int(DiffPaneModel::hunkHeaders(shownText()).size());
        // The index counts from 0, while the label counts from 1.
        if (m_actions && count > 0) Q_EMIT stageHunkRequested(DiffPaneModel::shownHunk(m_currentHunk, count));
    });
    connect(m_discard, &QPushButton::clicked, this, [this] {
        const int count = int(DiffPaneModel::hunkHeaders(shownText()).size());
        if (m_actions && m_actions->discard && count > 0)
            Q_EMIT discardHunkRequested(DiffPaneModel::shownHunk(m_currentHunk, count));
    });

    m_layout->addWidget(toolbar);
    m_layout->addWidget(new Divider(Qt::Horizontal, this, Divider::Box::thin));

    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this, &DiffPane::refresh);
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally, this,
            &DiffPane::refresh);
    // Must come last, since it touches the widgets made above. It also builds the first diff view,
    // from an empty diff, so there is a view before setContent is called.
    refresh();
}

void DiffPane::setContent(const QString& diff, const std::optional<QString>& resetID,
                          const std::optional<HunkActions>& hunkActions, const std::optional<QString>& fullFileDiff) {
    // Compared before m_diff is overwritten. Sending the same diff again, even with another reset
    // ID or full-file text, keeps the reader on the same hunk.
    if (m_hasContent && diff != m_diff) m_currentHunk = 0;
    m_hasContent = true;
    m_diff = diff;
    m_resetID = resetID;
    m_actions = hunkActions;
    m_fullFileDiff = fullFileDiff;
    refresh();
}

// The diff view and the hunk bar both take their text from here, so hunk indices refer to what is
// on screen.
QString DiffPane::shownText() const {
    return DiffPaneModel::shownText(m_diff, m_fullFileDiff, DiffPaneModel::storedFullFile(m_suite));
}

void DiffPane::storeStyle(DiffStyle style) {
    m_suite.setString(QString::fromLatin1(DiffPaneModel::styleKey), diffStyleRawValue(style));
    PreferencesHub::instance().postDidChange();
}

void DiffPane::refresh() {
    m_style = DiffPaneModel::storedStyle(m_suite);
    m_unified->setChecked(m_style == DiffStyle::Unified);
    m_sideBySide->setChecked(m_style == DiffStyle::SideBySide);
    // Without a whole-file diff the choice has nothing to switch to. The stored preference is kept
    // and takes effect again once a caller supplies one.
    m_fullFile->setVisible(m_fullFileDiff.has_value());
    m_fullFile->setChecked(DiffPaneModel::storedFullFile(m_suite));
    rebuildView();
    refreshHunkBar();
}

// Reuses the view where it can. The identity joins the style and the reset ID, such as "sbs-a" for
// side by side with ID "a", so a change of either makes a new view, while a new text under the
// same identity goes into the existing one.
void DiffPane::rebuildView() {
    const QString text = shownText();
    const QString identity = (m_style == DiffStyle::SideBySide ? QStringLiteral("sbs-") : QStringLiteral("uni-")) +
                             m_resetID.value_or(QString());
    const bool anew = !m_view || identity != m_viewIdentity;
    // Any preference posts a change; only a new text or identity is rendered again.
    if (!anew && text == m_viewText) return;
    // The line feed that ends a diff's last line starts no line of its own: parsed as it
    // stands it would show a numbered empty line past the hunk.
    const QList<AlignedRow> rows = UnifiedPatch::parse(text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text);
    const std::optional<SyntaxLanguage> language = DiffPaneModel::language(text);
    if (anew && m_view) {
        // deleteLater waits for the event loop, so the old view is hidden now or it would appear
        // beside the new one. Clearing the pointer makes the casts below fail, which leads to a
        // new view.
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    m_viewIdentity = identity;
    m_viewText = text;
    if (m_style == DiffStyle::SideBySide) {
        SideBySideContent content;
        content.columns = renderSideBySide(rows, language);
        // The style is part of the identity, so a view that was kept already has the class for
        // this style; the cast fails only when there is none.
        if (auto* view = qobject_cast<SideBySideDiffView*>(m_view.data()))
            view->setContent(content);
        else
            m_view = new SideBySideDiffView(content, this);
    } else {
        SingleColumnContent content;
        content.column = renderSingleColumn(rows, language);
        if (auto* view = qobject_cast<SingleColumnDiffView*>(m_view.data()))
            view->setContent(content);
        else
            m_view = new SingleColumnDiffView(content, this);
    }
    // A reused view is already in the layout; only a new one is added, with the stretch that gives
    // it the height left under the toolbar.
    if (m_layout->indexOf(m_view) < 0) {
        m_layout->addWidget(m_view, 1);
        // A child made while the pane is on screen shows only when told; the switch is seen at once.
        m_view->show();
    }
}

void DiffPane::refreshHunkBar() {
    const QStringList headers = DiffPaneModel::hunkHeaders(shownText());
    // The preference alone does not hide the bar: if it is on but the caller gave no whole-file
    // diff, the short diff is shown and its hunks can still be stepped through.
    const bool fullFileShown = DiffPaneModel::storedFullFile(m_suite) && m_fullFileDiff.has_value();
    const bool shown = m_actions.has_value() && !headers.isEmpty() && !fullFileShown;
    m_hunkBar->setVisible(shown);
    // Past this point there is at least one header and m_actions is set, which the lookups below
    // rely on.
    if (!shown) return;
    const int count = int(headers.size());
    const int current = DiffPaneModel::shownHunk(m_currentHunk, count);
    m_previous->setEnabled(current > 0);
    m_next->setEnabled(current < count - 1);
    // Index 1 of 4 reads "Hunk 2/4".
    m_hunkLabel->setText(QStringLiteral("Hunk %1/%2").arg(current + 1).arg(count));
    const QString header = DiffPaneModel::shortHeader(headers[current]);
    // Long headers are cut to fit; the tool tip carries the uncut one.
    m_header->setText(m_header->fontMetrics().elidedText(header, Qt::ElideRight, 130));
    m_header->setToolTip(UiStyle::plainToolTip(header));
    m_stage->setText(m_actions->stageTitle);
    m_discard->setVisible(m_actions->discard);
}

#include "moc_DiffPane.cpp"
