#pragma once

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

// The git functions of the connection core, as a table, so tests can put a scripted core
// behind the engine. Each reply is malloc'ed and freed by the caller (CoreText does it).
struct GitCoreApi {
    char* (*status)(const char* repo);
    char* (*diff)(const char* repo, const char* file);
    char* (*diffSide)(const char* repo, const char* file, const char* side);
    char* (*log)(const char* repo, int count);
    char* (*fileLog)(const char* repo, const char* file, int count);
    char* (*blame)(const char* repo, const char* file);
    char* (*commitFiles)(const char* repo, const char* commit);
    char* (*commitDiff)(const char* repo, const char* commit, const char* file);
    char* (*stage)(const char* repo, const char* file);
    char* (*unstage)(const char* repo, const char* file);
    char* (*discardFile)(const char* repo, const char* file);
    char* (*discardAll)(const char* repo);
    char* (*stageHunk)(const char* repo, const char* file, int hunkIndex);
    char* (*discardHunk)(const char* repo, const char* file, int hunkIndex);
    char* (*commit)(const char* repo, const char* message, const char* authorName, const char* authorEmail);
    char* (*headMessage)(const char* repo);
    char* (*commitAmend)(const char* repo, const char* message, const char* authorName, const char* authorEmail);
    char* (*tags)(const char* repo);
    char* (*tagCreate)(const char* repo, const char* name, const char* message, const char* commit,
                       const char* taggerName, const char* taggerEmail);
    char* (*tagDelete)(const char* repo, const char* name);
    char* (*branches)(const char* repo);
    char* (*checkout)(const char* repo, const char* branch);
    char* (*mergeFF)(const char* repo, const char* branch);
    char* (*branchCreate)(const char* repo, const char* name);
    char* (*branchDelete)(const char* repo, const char* name, int force);
    char* (*fetch)(const char* repo, const char* remote, const char* user, const char* password);
    char* (*aheadBehind)(const char* repo);
    char* (*pushTags)(const char* repo, const char* remote, const char* user, const char* password);
    char* (*pull)(const char* repo, const char* remote, const char* user, const char* password);
    char* (*push)(const char* repo, const char* remote, const char* user, const char* password);
    char* (*sideHunk)(const char* repo, const char* file, const char* side, const char* action, int hunkIndex);
    char* (*conflictEnds)(const char* repo, const char* file);

    // The linked connection core.
    static const GitCoreApi& real();
};

// Blocking git operations on one working tree through the connection core, one core call per
// operation, each reply decoded into plain values. Every call waits for the core: run it on
// CoreCallExecutor, never on the GUI thread. Texts go to the core unchanged (nothing trimmed,
// no default remote or user); a text holding a NUL is refused before any call, since the core
// would read it cut short and act on another file.
class GitEngine {
public:
    struct StatusEntry {
        QChar index = u' ';  // the staged state
        QChar work = u' ';   // the work-tree state
        QString path;        // relative to the repository; a collapsed untracked folder ends in "/"

        // The plain word for the state: "Modified", "Added", … "Conflict", "Changed".
        QString label() const;
        // Unmerged, in any of git's forms: UU, AA, DD, AU, UA, DU, UD.
        bool conflicted() const {
            return index == u'U' || work == u'U' || (index == work && (index == u'A' || index == u'D'));
        }
        bool operator==(const StatusEntry&) const = default;
    };

    struct Snapshot {
        bool isRepo = false;
        // The current branch; an em dash when the core names none; empty when it did not work.
        QString branch;
        QList<StatusEntry> entries;
        // The core's words when an amend would be refused now (a merge in progress); empty when not.
        QString amendRefused;

        bool operator==(const Snapshot&) const = default;
    };

    struct Commit {
        QString hash;
        QString subject;
        QString author;
        QString date;
        bool operator==(const Commit&) const = default;
    };

    struct BlameLine {
        int id = 0;  // the line's position in the reply, from 0
        QString hash;
        QString author;
        QString date;
        QString text;
        bool operator==(const BlameLine&) const = default;
    };

    struct Blame {
        QList<BlameLine> lines;
        std::optional<QString> error;
    };

    struct Tag {
        QString name;
        QString hash;
        QString date;
        bool operator==(const Tag&) const = default;
    };

    struct Branches {
        QString current;
        QStringList names;
        bool operator==(const Branches&) const = default;
    };

    struct AheadBehind {
        QString upstream;
        qint64 ahead = 0;
        qint64 behind = 0;
        bool operator==(const AheadBehind&) const = default;
    };

    // What a changing operation answered. The merge and the remote operations carry the core's
    // message in `hash`. `ok` false without an error: the reply could not be read, and the
    // caller words the failure.
    struct ActionResult {
        bool ok = false;
        std::optional<QString> hash;
        std::optional<QString> error;
        bool operator==(const ActionResult&) const = default;
    };

    explicit GitEngine(QString path, const GitCoreApi& api = GitCoreApi::real())
        : m_path(std::move(path)), m_api(&api) {}

    const QString& path() const { return m_path; }

    Snapshot status() const;
    QString diff(const QString& file) const;
    QString diffSide(const QString& file, bool unstaged) const;
    QList<Commit> log(qint64 limit) const;
    QList<Commit> fileLog(const QString& file, qint64 limit) const;
    Blame blame(const QString& file) const;
    QList<StatusEntry> commitFiles(const QString& hash) const;
    QString commitDiff(const QString& hash, const QString& file) const;
    ActionResult stage(const QString& file) const;
    ActionResult unstage(const QString& file) const;
    ActionResult discardFile(const QString& file) const;
    ActionResult discardAll() const;
    ActionResult stageHunk(const QString& file, qint64 index) const;
    ActionResult discardHunk(const QString& file, qint64 index) const;
    // One hunk of one side's diff (diffSide's hunks): the unstaged side's is staged or, with
    // `discard`, discarded; the staged side's is unstaged (`discard` is refused there).
    ActionResult sideHunk(const QString& file, bool unstaged, bool discard, qint64 index) const;
    ActionResult commit(const QString& message, const QString& name, const QString& email, bool amend) const;
    QString headMessage() const;
    // How a text ends: with a line feed (or empty), else with this many CRs.
    struct TextEnd {
        bool lineFeed = true;
        int carriageReturns = 0;
    };
    // What the index tells about an unmerged file's markers: the ends of its base, ours and
    // theirs stages, the markers' length, and (when both sides are staged) the whole files, in
    // the working tree's form, that every conflict taking ours, or theirs, may give.
    struct ConflictSides {
        std::array<TextEnd, 3> ends;
        int markerSize = 7;
        QList<std::pair<QByteArray, QByteArray>> choices;
    };
    // None when the file is not unmerged or a stage cannot be read.
    std::optional<ConflictSides> conflictSides(const QString& file) const;
    QList<Tag> tags() const;
    ActionResult createTag(const QString& name, const QString& message, const QString& commit,
                           const QString& taggerName, const QString& taggerEmail) const;
    ActionResult deleteTag(const QString& name) const;
    Branches branches() const;
    ActionResult checkout(const QString& branch) const;
    ActionResult createBranch(const QString& name) const;
    ActionResult deleteBranch(const QString& name, bool force) const;
    ActionResult mergeFastForward(const QString& branch) const;
    AheadBehind aheadBehind() const;
    ActionResult fetch(const QString& remote, const QString& user, const QString& token) const;
    ActionResult pull(const QString& remote, const QString& user, const QString& token) const;
    ActionResult push(const QString& remote, const QString& user, const QString& token) const;
    ActionResult pushTags(const QString& remote, const QString& user, const QString& token) const;

    // A path's bytes as a text and back: a name that is not UTF-8 keeps each byte that is not
    // part of valid UTF-8 as one character (U+DC80 to U+DCFF), so the text names that file.
    static QString pathFromBytes(const QByteArray& bytes);
    static QByteArray pathBytes(const QString& text);

    // A status reply decoded (exposed for tests of malformed replies).
    static Snapshot statusFromReply(const QByteArray& reply, bool hasReply);

private:
    using FileFn = char* (*)(const char*, const char*);
    using HunkFn = char* (*)(const char*, const char*, int);
    using SyncFn = char* (*)(const char*, const char*, const char*, const char*);

    ActionResult runFileAction(FileFn fn, const QString& file) const;
    ActionResult runHunkAction(HunkFn fn, const QString& file, qint64 index) const;
    ActionResult runSync(SyncFn fn, const QString& remote, const QString& user, const QString& token) const;

    QString m_path;
    const GitCoreApi* m_api;
};
