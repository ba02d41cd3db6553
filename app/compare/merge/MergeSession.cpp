/*
 * Holds the answers in a hash by conflict index and tells listeners of each change by signal.
 * Answering goes through resolve(), which stores the answer, marks the shared window state and
 * then picks the next conflict; a hand edit closes its sheet and takes the same path. save() asks
 * the document for the merged text, which exists only once every conflict has an answer, and
 * writes it.
 */
#include "compare/merge/MergeSession.h"

#include "editor/syntax/SyntaxLanguage.h"

#include <QFileInfo>

// A null state is replaced by a new one, so m_state can be used without a check elsewhere.
MergeSession::MergeSession(QString file, MergeDocument document, TextEncoding encoding,
                           std::shared_ptr<MergeWindowState> state, QObject* parent)
    : QObject(parent),
      m_file(std::move(file)),
      m_document(std::move(document)),
      m_encoding(encoding),
      m_state(state ? std::move(state) : std::make_shared<MergeWindowState>()) {}

QString MergeSession::fileName() const { return QFileInfo(m_file).fileName(); }

bool MergeSession::isEdited(int index) const {
    const auto it = m_resolutions.constFind(index);
    return it != m_resolutions.cend() && it->kind == MergeResolution::Kind::Edited;
}

// With no conflicts m_current is still 0, so the range check keeps it from indexing an empty list.
bool MergeSession::currentHasBase() const {
    return m_current >= 0 && m_current < conflictCount() && m_document.conflicts[m_current].base.has_value();
}

void MergeSession::answered() {
    m_state->touched = true;
    Q_EMIT editedMarkChanged(!m_state->saved);
}

void MergeSession::resolve(int index, const MergeResolution& answer) {
    if (index < 0 || index >= conflictCount()) return;
    m_resolutions.insert(index, answer);
    answered();
    // Set before the search so that this conflict stays current when none is left open. With 1 and
    // 4 open, answering 3 moves to 4, and answering 4 then wraps round to 1.
    m_current = index;
    std::optional<int> next;
    for (int k = index + 1; k < conflictCount() && !next; ++k) {
        if (!isResolved(k)) next = k;
    }
    for (int k = 0; k < index && !next; ++k) {
        if (!isResolved(k)) next = k;
    }
    // select() emits changed() itself, so either branch emits it once.
    if (next)
        select(*next);
    else
        Q_EMIT changed();
}

void MergeSession::resolveAll(const MergeResolution& answer) {
    // Stored by id while lookups go by index, so this relies on each id being its conflict's
    // position in the list.
    for (const MergeConflict& conflict : m_document.conflicts) m_resolutions.insert(conflict.id, answer);
    answered();
    Q_EMIT changed();
}

void MergeSession::unresolveCurrent() {
    // The state's touched flag stays set, so taking back the only answer still leaves the window
    // counted as unsaved.
    if (m_resolutions.remove(m_current) > 0) Q_EMIT changed();
}

void MergeSession::select(int index) {
    if (index < 0 || index >= conflictCount()) return;
    m_current = index;
    // Goes up even when the index was already current, so asking for the same conflict again still
    // shows as a new scroll request.
    ++m_scrollToken;
    Q_EMIT changed();
}

void MergeSession::edit(int index) {
    if (index < 0 || index >= conflictCount()) return;
    m_current = index;
    // Sent before m_editing is set, so listeners see the new current conflict before the sheet
    // opens.
    Q_EMIT changed();
    m_editing = index;
    Q_EMIT editingChanged();
}

void MergeSession::editCurrent() {
    m_editing = m_current;
    Q_EMIT editingChanged();
}

void MergeSession::cancelEdit() {
    if (!m_editing) return;
    m_editing.reset();
    Q_EMIT editingChanged();
}

void MergeSession::useEdited(int index, const QStringList& lines) {
    // The sheet closes even if resolve() then rejects the index.
    cancelEdit();
    resolve(index, MergeResolution::editedLines(lines));
}

QStringList MergeSession::initialEditLines(int index) const {
    if (index < 0 || index >= conflictCount()) return {};
    const MergeConflict& conflict = m_document.conflicts[index];
    const auto it = m_resolutions.constFind(index);
    // Any kind of answer counts, not only a typed one: after Theirs the sheet starts from those
    // lines alone.
    if (it != m_resolutions.cend()) return conflict.lines(*it);
    return conflict.ours + conflict.theirs;
}

bool MergeSession::save() {
    const std::optional<QString> text = m_document.resolvedText(m_resolutions);
    if (!text) return false;
    if (const std::optional<QString> error = CompareEngine::writeText(*text, m_encoding, m_file)) {
        m_saveError = *error;
        Q_EMIT saveErrorChanged();
        return false;
    }
    // Set before the signals, so a listener that closes the window on savedToDisk() already finds
    // unsaved() false.
    m_state->saved = true;
    Q_EMIT editedMarkChanged(false);
    Q_EMIT savedToDisk();
    return true;
}

void MergeSession::clearSaveError() {
    if (!m_saveError) return;
    m_saveError.reset();
    Q_EMIT saveErrorChanged();
}

QString MergeSession::positionText() const {
    QString text = QStringLiteral("Conflict %1 of %2").arg(m_current + 1).arg(conflictCount());
    if (isEdited(m_current)) text += QStringLiteral(" · edited");
    return text;
}

QString MergeSession::statusText() const {
    return allResolved() ? QStringLiteral("All resolved") : QStringLiteral("%1 unresolved").arg(unresolvedCount());
}

QString MergeSession::saveToolTip() const {
    return allResolved() ? QStringLiteral("Write the result to ") + fileName() + QStringLiteral(" and close")
                         : QStringLiteral("Resolve every conflict first");
}

MergeRendering MergeSession::rendering() const {
    // By the file's name alone, as the merge is of one file with no other hint.
    const SyntaxLanguage language = SyntaxLanguage::detect(fileName());
    // No appearance is passed, so each call takes the one current at that moment.
    return renderMergeConflicts(m_document.segments, m_document.conflicts, m_resolutions, language);
}

#include "moc_MergeSession.cpp"
