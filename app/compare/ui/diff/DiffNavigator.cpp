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
    QObject::disconnect(m_observer);
    m_observer = {};
    if (textView) {
        m_observer = connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this,
                             [this] { syncCurrentToViewport(); });
    }
    const auto runs = changeRuns(changedLines(sources));
    m_positions.clear();
    if (textView) {
        const int lines = textView->lineCount();
        for (const auto& run : runs) {
            if (run.first >= lines) continue;
            if (const auto span = textView->lineSpan(run.first)) m_positions.append(span->first);
        }
    }
    if (m_positions.size() != m_count) {
        m_count = int(m_positions.size());
        Q_EMIT countChanged();
    }
    if (m_current && *m_current >= m_count) setCurrent(std::nullopt);
    m_lastTop.reset();
    syncCurrentToViewport();
}

void DiffNavigator::syncCurrentToViewport() {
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

std::optional<int> DiffNavigator::nextIndex() const {
    if (m_current) return *m_current + 1 < m_count ? std::optional<int>(*m_current + 1) : std::nullopt;
    const qreal line = viewportTop() + referenceOffset + tolerance;
    for (qsizetype k = 0; k < m_positions.size(); ++k) {
        if (m_positions[k] > line) return int(k);
    }
    return std::nullopt;
}

std::optional<int> DiffNavigator::previousIndex() const {
    if (m_current) return *m_current >= 1 ? std::optional<int>(*m_current - 1) : std::nullopt;
    const qreal line = viewportTop() + referenceOffset - tolerance;
    for (qsizetype k = m_positions.size() - 1; k >= 0; --k) {
        if (m_positions[k] < line) return int(k);
    }
    return std::nullopt;
}

void DiffNavigator::select(int index) {
    if (!m_textView || index < 0 || index >= m_positions.size()) return;
    QScrollBar* bar = m_textView->verticalScrollBar();
    const qreal top = std::clamp<qreal>(m_positions[index] - referenceOffset, 0, std::max(bar->maximum(), 0));
    bar->setValue(int(std::lround(top)));
    setCurrent(index);
    Q_EMIT didChange();
}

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
