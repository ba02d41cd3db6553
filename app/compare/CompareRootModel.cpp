/*
 * Holds the session a comparison window shows and carries out each change to it. swapSides mirrors
 * the session in place; rescan and replaceSides build a new one in the background and finish in
 * apply or fail, with begin and end around the work. With an edit state, a swap, a requested
 * rescan and a replacement first go through its proceed, which gets the actual step as a callback.
 * apply also settles which temporary copies are deleted, so a newly built session has to pass
 * through it.
 */
#include "compare/CompareRootModel.h"

#include "compare/CompareEngine.h"
#include "compare/ScratchFolder.h"
#include "common/threads/FutureDelivery.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace {

std::optional<CompareSession> built(const CompareEngine::SessionResult& result) {
    if (const auto* session = std::get_if<CompareSession>(&result)) return *session;
    return std::nullopt;
}

}  // namespace

CompareRootModel::CompareRootModel(CompareSession session, QPointer<CompareEditState> editState, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_editState(std::move(editState)) {
    m_clipboardFile = [](const std::optional<QString>& extensionFrom) {
        return CompareClipboard::makeFile(extensionFrom, {});
    };
}

CompareRootModel::~CompareRootModel() {
    // Their answers will reach no one.
    for (const QFuture<std::optional<CompareSession>>& rescan : std::as_const(m_rescans))
        QFuture<std::optional<CompareSession>>(rescan).then([](const std::optional<CompareSession>& fresh) {
            // The continuation uses nothing of this object, so it can run after the destructor has
            // returned. Answers already delivered have left m_rescans, so their copies are not
            // touched here.
            if (fresh) CompareEngine::removeTemporaryCopies(fresh->temporaryRoots);
        });
}

void CompareRootModel::close() { m_closed = true; }

void CompareRootModel::clearFailure() {
    if (!m_failure) return;
    m_failure.reset();
    Q_EMIT failureChanged();
}

QString CompareRootModel::leftName() const { return m_session.leftDisplay.value_or(m_session.left); }
QString CompareRootModel::rightName() const { return m_session.rightDisplay.value_or(m_session.right); }
// Built from paths, not display names, so "/a" and "/b" give another identity once swapped.
QString CompareRootModel::folderIdentity() const { return m_session.left + QLatin1Char('\n') + m_session.right; }

// Overlapping work is counted: two jobs take m_running through 1, 2, 1, 0 and send workingChanged
// twice, at the first start and the last end. Each begin needs its end or working() stays true.
void CompareRootModel::begin() {
    if (m_running++ == 0) Q_EMIT workingChanged();
}

void CompareRootModel::end() {
    if (--m_running == 0) Q_EMIT workingChanged();
}

void CompareRootModel::fail(const QString& text) {
    if (m_closed) return;
    m_failure = text;
    Q_EMIT failureChanged();
}

void CompareRootModel::apply(CompareSession session) {
    if (m_closed) {
        // The edit state will not list these copies, so they are deleted here.
        CompareEngine::removeTemporaryCopies(session.temporaryRoots);
        return;
    }
    // With r1 and r2 listed and a session bringing r2 and r3, r1 is deleted and the list becomes
    // r2, r3. A session must therefore name each copy it still uses.
    const QSet<QString> kept(session.temporaryRoots.cbegin(), session.temporaryRoots.cend());
    if (m_editState) {
        QStringList stale;
        for (const QString& root : std::as_const(m_editState->temporaryRoots))
            if (!kept.contains(root)) stale.append(root);
        CompareEngine::removeTemporaryCopies(stale);
        m_editState->temporaryRoots.clear();
        for (const QString& root : std::as_const(session.temporaryRoots))
            if (!m_editState->temporaryRoots.contains(root)) m_editState->temporaryRoots.append(root);
    }
    m_session = std::move(session);
    ++m_generation;
    Q_EMIT sessionChanged();
}

void CompareRootModel::swapSides() {
    const auto swap = [self = QPointer(this)] {
        if (!self) return;
        // swapped() keeps the temporary roots, so there is nothing for apply to delete.
        self->m_session = self->m_session.swapped();
        ++self->m_generation;
        Q_EMIT self->sessionChanged();
    };
    if (m_editState)
        m_editState->proceed(QStringLiteral("swapping A and B"), swap);
    else
        swap();
}

void CompareRootModel::requestRescan() {
    const auto run = [self = QPointer(this)] {
        if (self) self->rescan();
    };
    if (m_editState)
        m_editState->proceed(QStringLiteral("comparing again"), run);
    else
        run();
}

// Starts without asking about unsaved edits; requestRescan is the asking way in.
void CompareRootModel::rescan() {
    if (m_closed) return;
    begin();
    QFuture<std::optional<CompareSession>> future;
    int ticket = 0;
    if (m_session.rescan) {
        future = m_session.rescan();
        // Tickets start at 1. A rebuilt session keeps ticket 0, for which the later remove finds
        // no entry.
        ticket = ++m_lastRescan;
        m_rescans.insert(ticket, future);
    } else {
        // A rebuild keeps what whoever asked for the session set on it.
        future = QtConcurrent::run([old = m_session]() -> std::optional<CompareSession> {
            std::optional<CompareSession> fresh = built(CompareEngine::session(old.left, old.right, old.label));
            if (!fresh) return std::nullopt;
            fresh->leftDisplay = old.leftDisplay;
            fresh->rightDisplay = old.rightDisplay;
            fresh->leftReadOnly = old.leftReadOnly;
            fresh->rightReadOnly = old.rightReadOnly;
            // Without these, apply would delete the copies the fresh session still reads.
            fresh->temporaryRoots = old.temporaryRoots;
            return fresh;
        });
    }
    deliverFuture(future, this, [this, ticket](std::optional<std::optional<CompareSession>> answer) {
        m_rescans.remove(ticket);
        if (answer && *answer)
            apply(std::move(**answer));
        else
            fail(QString::fromLatin1(unreadableText));
        end();
    });
}

void CompareRootModel::replace(CompareSide side, const QString& url) {
    const NewSide item{url, std::nullopt, std::nullopt};
    if (side == CompareSide::left)
        replaceSides(item, std::nullopt);
    else
        replaceSides(std::nullopt, item);
}

void CompareRootModel::useClipboard(CompareSide side) {
    // The opposite side's path supplies the extension, so a clipboard text set against notes.txt
    // is made as a .txt file.
    const QString other = side == CompareSide::left ? m_session.right : m_session.left;
    const std::optional<CompareClipboard::File> file = m_clipboardFile ? m_clipboardFile(other) : std::nullopt;
    if (!file) return;
    const NewSide item{file->file, QStringLiteral("Clipboard"), file->folder};
    if (side == CompareSide::left)
        replaceSides(item, std::nullopt);
    else
        replaceSides(std::nullopt, item);
}

void CompareRootModel::replaceSides(const std::optional<NewSide>& left, const std::optional<NewSide>& right) {
    QStringList newRoots;
    for (const auto* side : {&left, &right})
        if (*side && (*side)->temporaryRoot) newRoots.append(*(*side)->temporaryRoot);
    // Listed before asking: a cancelled question leaves them to the next applied session or the
    // window's close.
    if (m_editState)
        for (const QString& root : std::as_const(newRoots))
            if (!m_editState->temporaryRoots.contains(root)) m_editState->temporaryRoots.append(root);
    const auto run = [self = QPointer(this), left, right, newRoots] {
        if (!self) return;
        // A kept side's path is read when the callback runs, so a change of session made before
        // that point is taken in.
        const QString newLeft = left ? left->url : self->m_session.left;
        const QString newRight = right ? right->url : self->m_session.right;
        self->begin();
        const auto future =
            QtConcurrent::run([newLeft, newRight] { return built(CompareEngine::session(newLeft, newRight)); });
        deliverFuture(future, self.data(),
                      [self, left, right, newRoots](std::optional<std::optional<CompareSession>> answer) {
                          if (!self) return;
                          self->end();
                          if (!answer || !*answer) {
                              // The new copies belong to no session, so they are deleted and
                              // unlisted; the shown session is left as it was.
                              CompareEngine::removeTemporaryCopies(newRoots);
                              if (self->m_editState)
                                  for (const QString& root : newRoots)
                                      self->m_editState->temporaryRoots.removeAll(root);
                              self->fail(QString::fromLatin1(refusedText));
                              return;
                          }
                          CompareSession fresh = std::move(**answer);
                          // A reference into m_session, so all reading of it has to come before
                          // apply replaces the session.
                          const CompareSession& old = self->m_session;
                          // A new side brings its own display name, or none so that its path
                          // shows, and starts writable; a kept side takes over its settings.
                          fresh.leftDisplay = left ? left->display : old.leftDisplay;
                          fresh.rightDisplay = right ? right->display : old.rightDisplay;
                          fresh.leftReadOnly = left ? false : old.leftReadOnly;
                          fresh.rightReadOnly = right ? false : old.rightReadOnly;
                          QStringList keptPaths;
                          if (!left) keptPaths.append(old.left);
                          if (!right) keptPaths.append(old.right);
                          QStringList roots;
                          // Old copies survive if a kept side lies in them. With roots /tmp/s and
                          // /tmp/t, A replaced and B at /tmp/t/x.txt, /tmp/t stays listed and
                          // /tmp/s is dropped. The break lists a root once.
                          for (const QString& root : old.temporaryRoots)
                              for (const QString& path : std::as_const(keptPaths))
                                  if (path.startsWith(root)) {
                                      roots.append(root);
                                      break;
                                  }
                          roots.append(newRoots);
                          fresh.temporaryRoots = roots;
                          self->apply(std::move(fresh));
                          // After closing, apply has only deleted the copies and m_session is
                          // still the old one.
                          if (!self->m_closed) Q_EMIT self->retitled(compareWindowTitle(self->m_session));
                      });
    };
    if (m_editState)
        m_editState->proceed(QStringLiteral("comparing something else"), run);
    else
        run();
}

void CompareRootModel::handleDrop(const QStringList& paths, CompareDropTarget target) {
    if (paths.isEmpty()) return;
    if (paths.size() >= 2) {
        replaceSides(NewSide{paths[0], std::nullopt, std::nullopt}, NewSide{paths[1], std::nullopt, std::nullopt});
        return;
    }
    // Aimed at both with one usable file: rebuilding the pair as it stands would only lose its
    // label and its own rescan.
    if (target == CompareDropTarget::both) return;
    replace(target == CompareDropTarget::left ? CompareSide::left : CompareSide::right, paths[0]);
}

CompareDropTarget CompareRootModel::dropTarget(int fileCount, double x, double width) {
    if (fileCount >= 2) return CompareDropTarget::both;
    // The middle itself counts as right: x 200 of width 400 is not below 200.
    return x < width * 0.5 ? CompareDropTarget::left : CompareDropTarget::right;
}

#include "moc_CompareRootModel.cpp"
