/*
 * Reads, creates, deletes and pushes the tags of one git tab. Engine calls run through
 * CoreCallExecutor, and writes go through the tab's recordedWrite, so the tab's error text and
 * syncing flag are shared with its other operations. Creating or deleting a tag reads the list
 * again before the returned future ends. A call that can't start returns a future that has already
 * ended.
 */
#include "scm/GitTags.h"

#include "connect/CoreCallExecutor.h"
#include "scm/GitTabModel.h"

#include <QPromise>

#include <memory>

namespace {

QFuture<void> tagsDone() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

// Shared because QPromise can only be moved, while the std::function callbacks that hold it must
// be copyable.
std::shared_ptr<QPromise<void>> tagPromise() {
    auto p = std::make_shared<QPromise<void>>();
    p->start();
    return p;
}

// Strips only blanks and tabs, so a line feed at either end stays, unlike with trimmed(). For two
// blanks, "v1" and a tab, b stops at 2 and e at 4, which leaves "v1"; a text of blanks alone gives
// an empty name.
QString tagNameTrimmed(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
    return text.mid(b, e - b);
}

}  // namespace

// The tab is also the QObject parent, so this object is destroyed with it.
GitTags::GitTags(GitTabModel* tab) : QObject(tab), m_tab(tab) {}

void GitTags::setTags(const QList<GitEngine::Tag>& value) {
    m_tags = value;
    Q_EMIT tagsChanged();
}

QFuture<void> GitTags::openTags(const std::optional<QString>& commit) {
    setTagCommit(commit);
    setNewTagName(QString());
    setNewTagMessage(QString());
    // Shown last, so a view that reacts to the signal finds the form already reset.
    setShowTags(true);
    return loadTags();
}

QFuture<void> GitTags::loadTags() {
    const std::optional<QString> path = m_tab->repositoryPath();
    if (!path) return tagsDone();
    auto promise = tagPromise();
    // The worker gets its own copy of the engine and never reaches through m_tab.
    const GitEngine git = m_tab->engine(*path);
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([git] { return git.tags(); }, CoreCallPriority::userInitiated), this,
        [this, promise](const QList<GitEngine::Tag>& tags) {
            setTags(tags);
            promise->finish();
        });
    return promise->future();
}

QFuture<void> GitTags::createTag(const QString& taggerName, const QString& taggerEmail) {
    if (!m_tab->repositoryPath()) return tagsDone();
    const QString name = tagNameTrimmed(m_newTagName);
    // The name is tested first, so an empty one returns without the read-only message that
    // refuseWrite leaves.
    if (name.isEmpty() || m_tab->refuseWrite()) return tagsDone();
    m_tab->setActionError(std::nullopt);
    // The form is copied before the call starts; typing in the sheet meanwhile doesn't change the
    // tag being written.
    const QString message = m_newTagMessage.trimmed();
    const QString commit = m_tagCommit.value_or(QString());
    auto promise = tagPromise();
    m_tab->recordedWrite(
        [name, message, commit, taggerName, taggerEmail](const GitEngine& git) {
            return git.createTag(name, message, commit, taggerName, taggerEmail);
        },
        QStringLiteral("Created tag"), [name](const QString&) { return name; },
        [this, promise](const GitEngine::ActionResult& result) {
            if (result.ok) {
                setNewTagName(QString());
                setNewTagMessage(QString());
                setTagCommit(std::nullopt);
            } else {
                // The form keeps its text after a failure, so the user can correct it and try
                // again.
                m_tab->setActionError(result.error);
            }
            loadTags().then([promise] { promise->finish(); });
        },
        promise);
    return promise->future();
}

// Leaves confirmDeleteTag as it is; closing that question is up to the caller.
QFuture<void> GitTags::deleteTag(const QString& name) {
    if (!m_tab->repositoryPath() || m_tab->refuseWrite()) return tagsDone();
    m_tab->setActionError(std::nullopt);
    auto promise = tagPromise();
    m_tab->recordedWrite([name](const GitEngine& git) { return git.deleteTag(name); }, QStringLiteral("Deleted tag"),
                         [name](const QString&) { return name; },
                         [this, promise](const GitEngine::ActionResult& result) {
                             if (!result.ok) m_tab->setActionError(result.error);
                             loadTags().then([promise] { promise->finish(); });
                         },
                         promise);
    return promise->future();
}

QFuture<void> GitTags::pushTags() {
    if (!m_tab->repositoryPath() || m_tab->refuseWrite()) return tagsDone();
    // Set before the token is read, so the flag covers that wait as well as the push.
    m_tab->setSyncing(true);
    m_tab->setActionError(std::nullopt);
    const QString user = m_tab->rememberedRemoteUser();
    auto promise = tagPromise();
    CoreCallExecutor::deliver(m_tab->storedRemoteToken(), this, [this, promise, user](const QString& token) {
        // The token goes into the one core call and nowhere else.
        m_tab->recordedWrite(
            [user, token](const GitEngine& git) { return git.pushTags(QStringLiteral("origin"), user, token); },
            QStringLiteral("Pushed tags"), [](const QString&) { return QString(); },
            [this, promise](const GitEngine::ActionResult& result) {
                if (!result.ok) {
                    m_tab->setActionError(result.error.value_or(QStringLiteral("Pushing tags failed")));
                    // The error text alone decides: "Authentication failed" contains "auth" in
                    // some case and opens the credentials sheet, "Could not resolve host" doesn't.
                    if (result.error.value_or(QString()).contains(QLatin1String("auth"), Qt::CaseInsensitive))
                        m_tab->setShowCredentials(true);
                }
                // Cleared on success and failure alike, and before the promise finishes, so
                // whoever waits on the future sees the sync ended.
                m_tab->setSyncing(false);
                promise->finish();
            },
            promise);
    });
    return promise->future();
}

#include "moc_GitTags.cpp"
