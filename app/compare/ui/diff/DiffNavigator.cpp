/*
 * Groups the changed lines of a diff into runs and tracks which run the reader is at. attach keeps
 * the first line of each run, findPlaces turns those lines into pixel tops once, when they are
 * first needed, and the scroll bar drives syncCurrentToViewport, which picks the current run from
 * them. nextIndex and previousIndex only compute an index; select does the scrolling. Nothing here
 * watches the sources, so attach has to be called again when they change.
 */
#include "compare/ui/diff/DiffNavigator.h"

#include "compare/diff/DiffBlocks.h"
#include "compare/ui/diff/DiffTextView.h"

#include <QScrollBar>

DiffNavigator::DiffNavigator(QObject* parent) : QObject(parent) {}

void DiffNavigator::setCurrent(std::optional<int> current) {
    if (current == m_current) return;
    m_current = current;
    Q_EMIT currentChanged();
}

qreal DiffNavigator::viewportTop() const { return m_textView ? m_textView->scrollTop() : 0; }

void DiffNavigator::attach(DiffTextView* textView, const QList<RenderedColumn>& sources) {
    m_textView = textView;
    // The old connections go first, or the previous column's scrolling would still move the
    // current block.
    QObject::disconnect(m_observer);
    QObject::disconnect(m_layoutWait);
    m_observer = {};
    m_layoutWait = {};
    if (textView) {
        m_observer = connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this,
                             [this] { syncCurrentToViewport(); });
    }
    const auto runs = changeRuns(changedLines(sources));
    m_runLines.clear();
    m_positions.clear();
    if (textView) {
        // A run that starts past the view's last line is dropped: with 40 lines, a run at index 40
        // has no line to scroll to.
        const int lines = textView->lineCount();
        for (const auto& run : runs)
            if (run.first < lines) m_runLines.append(run.first);
    }
    // A block's place lays out the text up to it: while a long text is still being laid out,
    // the places wait for the end of that, or for a step asked for.
    m_placesPending = true;
    if (textView && !textView->laidOutWhole()) {
        m_layoutWait = connect(textView, &DiffTextView::wholeLayoutDone, this, [this] {
            QObject::disconnect(m_layoutWait);
            m_lastTop.reset();
            syncCurrentToViewport();
        });
    } else {
        findPlaces();
    }
    if (m_runLines.size() != m_count) {
        m_count = int(m_runLines.size());
        Q_EMIT countChanged();
    }
    if (m_current && *m_current >= m_count) setCurrent(std::nullopt);
    // Without this reset, a new text at the same scroll offset would look unmoved and keep the old
    // current block.
    m_lastTop.reset();
    syncCurrentToViewport();
}

const QList<qreal>& DiffNavigator::positions() const {
    findPlaces();
    return m_positions;
}

void DiffNavigator::findPlaces() const {
    if (!m_placesPending) return;
    m_placesPending = false;
    m_positions.clear();
    if (!m_textView) return;
    for (const int line : m_runLines)
        if (const auto span = m_textView->lineSpan(line)) m_positions.append(span->first);
}

// Example: with tops 100, 400 and 900 and the viewport at 350, the reference is 398; the tolerance
// lifts it to 402, so block 1 is current. Above the first block there is no current one. A move of
// less than 1 px is ignored.
void DiffNavigator::syncCurrentToViewport() {
    // Scrolling alone never lays out the rest of a long text.
    if (m_placesPending && m_textView && !m_textView->laidOutWhole()) return;
    findPlaces();
    const qreal reference = viewportTop() + referenceOffset;
    if (m_lastTop && std::abs(*m_lastTop - reference) < 1) return;
    m_lastTop = reference;
    std::optional<int> found;
    for (qsizetype k = m_positions.size() - 1; k >= 0; --k) {
        if (m_positions[k] <= reference + tolerance) {
            found = int(k);
            break;
        }
    }
    if (found != m_current) {
        setCurrent(found);
        Q_EMIT didChange();
    }
}

// With a current block the step is plain counting; without one it is the first block clearly below
// the reference line.
std::optional<int> DiffNavigator::nextIndex() const {
    if (m_current) return *m_current + 1 < m_count ? std::optional<int>(*m_current + 1) : std::nullopt;
    findPlaces();
    const qreal line = viewportTop() + referenceOffset + tolerance;
    for (qsizetype k = 0; k < m_positions.size(); ++k) {
        if (m_positions[k] > line) return int(k);
    }
    return std::nullopt;
}

std::optional<int> DiffNavigator::previousIndex() const {
    if (m_current) return *m_current >= 1 ? std::optional<int>(*m_current - 1) : std::nullopt;
    findPlaces();
    const qreal line = viewportTop() + referenceOffset - tolerance;
    for (qsizetype k = m_positions.size() - 1; k >= 0; --k) {
        if (m_positions[k] < line) return int(k);
    }
    return std::nullopt;
}

void DiffNavigator::select(int index) {
    findPlaces();
    if (!m_textView || index < 0 || index >= m_positions.size()) return;
    QScrollBar* bar = m_textView->verticalScrollBar();
    const qreal top = std::clamp<qreal>(m_positions[index] - referenceOffset, 0, std::max(bar->maximum(), 0));
    bar->setValue(int(std::lround(top)));
    // Set after scrolling, because setValue can run the sync first. Near the end of the text the
    // bar stops short of the block, and the sync would pick an earlier one.
    setCurrent(index);
    Q_EMIT didChange();
}

// Leaves the last reference untouched, so the mark holds until the view scrolls by 1 px or more.
void DiffNavigator::markCurrent(int index) {
    if (index < 0 || index >= m_count || m_current == index) return;
    setCurrent(index);
    Q_EMIT didChange();
}

QString DiffNavigator::statusText() const {
    if (m_count < 1) return QStringLiteral("No changes");
    if (!m_current)
        return QString::number(m_count) + QStringLiteral(" change") + (m_count == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("Change ") + QString::number(*m_current + 1) + QStringLiteral(" of ") +
           QString::number(m_count);
}

#include "moc_DiffNavigator.cpp"
