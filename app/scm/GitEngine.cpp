/*
 * Runs git operations through the function table and decodes the JSON replies into plain values. A
 * public method first turns away texts holding a NUL, then encodes them as UTF-8, makes its core
 * call through CoreText and hands the reply to a decoder. Decoders throw Undecodable when the
 * reply has the wrong shape; the method or helper that started the decoding catches it and answers
 * with an empty or failed result. Paths that are not UTF-8 pass through pathFromBytes on the way
 * in and pathBytes on the way out. Between calls the engine holds just the repository path and the
 * table pointer.
 */
#include "scm/GitEngine.h"

#include "connect/CoreText.h"
#include "qx.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <initializer_list>

const GitCoreApi& GitCoreApi::real() {
    // Filled by position, so the order must follow the fields of GitCoreApi. Many entries share a
    // signature: swapping QXGitStage and QXGitUnstage would compile and run the wrong operation.
    // The table is static because engines keep a pointer to it.
    static const GitCoreApi api{
        QXGitStatus,       QXGitDiff,         QXGitDiffSide,    QXGitLog,         QXGitFileLog,     QXGitBlame,
        QXGitCommitFiles,  QXGitCommitDiff,   QXGitStage,       QXGitUnstage,     QXGitDiscardFile, QXGitDiscardAll,
        QXGitStageHunk,    QXGitDiscardHunk,  QXGitCommit,      QXGitHeadMessage, QXGitCommitAmend, QXGitTags,
        QXGitTagCreate,    QXGitTagDelete,    QXGitBranches,    QXGitCheckout,    QXGitMergeFF,     QXGitBranchCreate,
        QXGitBranchDelete, QXGitFetch,        QXGitAheadBehind, QXGitPushTags,    QXGitPull,        QXGitPush,
        QXGitSideHunk,     QXGitConflictEnds,
    };
    return api;
}

namespace {

using Json = nlohmann::json;

// Thrown inside decoding only: the reply does not have the shape the operation reads.
struct Undecodable {};

// The error when CoreText holds no reply, as opposed to a reply that cannot be decoded.
const QString kNothing = QStringLiteral("Git core returned nothing");
const QString kNul = QStringLiteral("That text contains a NUL character");

// The reply as an object whose `ok` is a boolean.
Json replyObject(const CoreText& reply) {
    const QByteArray& bytes = reply.bytes();
    // With exceptions off, bad JSON parses to a discarded value, which is not an object, so the
    // next test catches broken text and wrong shapes alike.
    Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) throw Undecodable{};
    const auto ok = j.find("ok");
    if (ok == j.end() || !ok->is_boolean()) throw Undecodable{};
    return j;
}

// Only for an object from replyObject, which has checked the key. On another object at() or get()
// could throw an nlohmann exception, which the Undecodable handlers would let through.
bool okOf(const Json& j) { return j.at("ok").get<bool>(); }

// An optional key: missing or null is absent, any other type than text is undecodable.
std::optional<QString> optText(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Undecodable{};
    // The conversion goes by length, so an escaped NUL inside the JSON text survives into the
    // QString; if that text is later passed back as an argument, anyNul refuses it.
    return QString::fromStdString(it->get<std::string>());
}

// A key an element record requires.
QString reqText(const Json& j, const char* key) {
    // Missing and null both throw here, unlike in optText, so one malformed record makes the whole
    // reply undecodable instead of leaving a silently shorter list.
    if (!j.is_object()) throw Undecodable{};
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw Undecodable{};
    return QString::fromStdString(it->get<std::string>());
}

// Missing or null counts as 0. A number written with a fraction, such as 3.0, is not an integer to
// the parser and makes the reply undecodable.
qint64 optInt(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) throw Undecodable{};
    return it->get<qint64>();
}

// An optional array; empty when absent.
const Json& optArray(const Json& j, const char* key) {
    // Static because the function returns a reference. In the other case the reference points into
    // `j`, so the caller must keep that object alive while it loops.
    static const Json empty = Json::array();
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return empty;
    if (!it->is_array()) throw Undecodable{};
    return *it;
}

// One status column: a space for the empty text. The core sends one letter; a longer text is
// not a state this reader knows.
QChar statusLetter(const Json& entry, const char* key) {
    const QString text = reqText(entry, key);
    if (text.isEmpty()) return u' ';
    if (text.size() != 1) throw Undecodable{};
    return text.at(0);
}

// Shared by status and commitFiles, so both read the same record shape. `path` is required even
// when `pathBase64` then replaces it.
QList<GitEngine::StatusEntry> fileEntries(const Json& j) {
    QList<GitEngine::StatusEntry> entries;
    for (const Json& file : optArray(j, "files")) {
        GitEngine::StatusEntry e;
        e.index = statusLetter(file, "index");
        e.work = statusLetter(file, "work");
        e.path = reqText(file, "path");
        // A name that is not UTF-8 comes with its bytes; the entry carries them, so every
        // action names that file and no other.
        if (const std::optional<QString> raw = optText(file, "pathBase64")) {
            // Strict decoding matters: by default Qt skips invalid characters, and the remaining
            // bytes could name another file. For example "Y2Fm6Q==" gives the bytes 63 61 66 E9,
            // which become "caf" followed by U+DCE9.
            const auto decoded =
                QByteArray::fromBase64Encoding(raw->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) throw Undecodable{};
            e.path = GitEngine::pathFromBytes(*decoded);
        }
        entries.append(std::move(e));
    }
    return entries;
}

QList<GitEngine::Commit> commitsOf(const CoreText& reply) {
    // `ok` has to be a boolean, but its value is not consulted. No reply, an undecodable one and
    // an empty history all come out as an empty list, so callers cannot tell them apart.
    if (!reply.hasReply()) return {};
    try {
        const Json j = replyObject(reply);
        QList<GitEngine::Commit> commits;
        // The values fill Commit by position, and all four are texts: a changed order here or in
        // the struct would still compile.
        for (const Json& c : optArray(j, "commits"))
            commits.append({reqText(c, "hash"), reqText(c, "subject"), reqText(c, "author"), reqText(c, "date")});
        return commits;
    } catch (const Undecodable&) {
        return {};
    }
}

QString diffOf(const CoreText& reply) {
    // An empty text stands for no difference as well as for a missing or undecodable reply.
    if (!reply.hasReply()) return {};
    try {
        return optText(replyObject(reply), "diff").value_or(QString());
    } catch (const Undecodable&) {
        return {};
    }
}

// `ok`, `hash` and `error` field by field; `hashKey` names the key that fills `hash`.
GitEngine::ActionResult actionOf(const CoreText& reply, const char* hashKey) {
    if (!reply.hasReply()) return {false, std::nullopt, kNothing};
    try {
        const Json j = replyObject(reply);
        // A wrong type in any of the three fields voids the whole answer: {"ok":true,"hash":7}
        // ends in the handler below as `ok` false with neither hash nor error, although the core
        // reported success.
        return {okOf(j), optText(j, hashKey), optText(j, "error")};
    } catch (const Undecodable&) {
        return {};
    }
}

// Takes pointers so that the texts are not copied into the list. The lists are written by hand in
// each method: a new text argument has to be added to its list, or it reaches the core unchecked.
bool anyNul(std::initializer_list<const QString*> texts) {
    return std::any_of(texts.begin(), texts.end(), [](const QString* t) { return t->contains(QChar(0)); });
}

GitEngine::ActionResult refusedNul() { return {false, std::nullopt, kNul}; }

// The core takes an int. A plain cast could turn 4294967297 into 1; clamping gives INT_MAX
// instead, and a negative limit becomes 0.
int clampedCount(qint64 limit) { return int(std::clamp<qint64>(limit, 0, INT_MAX)); }

// The text as the core reads it: UTF-8, and a path's escaped bytes as those bytes.
QByteArray utf8(const QString& s) { return GitEngine::pathBytes(s); }

}  // namespace

QString GitEngine::StatusEntry::label() const {
    // The order decides. Conflicts come first, so "AA" reads Conflict rather than Added; then
    // untracked; then the work-tree column wins over the index. Index M with work D reads Deleted,
    // and index A with a blank work column reads Added.
    const QChar letter = conflicted() ? u'U' : index == u'?' ? index : (work != u' ' ? work : index);
    switch (letter.unicode()) {
    case u'M':
        return QStringLiteral("Modified");
    case u'A':
        return QStringLiteral("Added");
    case u'D':
        return QStringLiteral("Deleted");
    case u'R':
        return QStringLiteral("Renamed");
    case u'C':
        return QStringLiteral("Copied");
    case u'?':
        return QStringLiteral("Untracked");
    case u'U':
        return QStringLiteral("Conflict");
    default:
        return QStringLiteral("Changed");
    }
}

GitEngine::Snapshot GitEngine::statusFromReply(const QByteArray& reply, bool hasReply) {
    if (!hasReply) return {};
    try {
        const Json j = Json::parse(reply.begin(), reply.end(), nullptr, /*allow_exceptions=*/false);
        if (!j.is_object()) return {};
        const auto ok = j.find("ok");
        // A reply with `ok` false gives the same default snapshot as no reply: `isRepo` false and
        // an empty branch.
        if (ok == j.end() || !ok->is_boolean() || !ok->get<bool>()) return {};
        Snapshot s;
        s.branch = optText(j, "branch").value_or(QString());
        // The dash keeps an empty branch name reserved for snapshots that did not work.
        if (s.branch.isEmpty()) s.branch = QStringLiteral("\u2014");
        s.amendRefused = optText(j, "amendRefused").value_or(QString());
        // If an entry is malformed this throws and the partly filled snapshot is dropped, so
        // callers never see a repository with some of its files missing for that reason.
        s.entries = fileEntries(j);
        s.isRepo = true;
        return s;
    } catch (const Undecodable&) {
        return {};
    }
}

GitEngine::Snapshot GitEngine::status() const {
    if (anyNul({&m_path})) return {};
    const CoreText reply = CoreText::call(m_api->status, utf8(m_path));
    return statusFromReply(reply.bytes(), reply.hasReply());
}

// Each byte that is not part of valid UTF-8 becomes one character of its own, U+DC80 to U+DCFF
// (a lone low surrogate, which no real text holds), and goes back as that byte.
QString GitEngine::pathFromBytes(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the input count as an error, instead of
    // being held back for a following call.
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = strict.decode(bytes);
    // decode() converts only when its result is assigned to a QString, so the error flag means
    // something only after the line above.
    if (!strict.hasError()) return text;
    text.clear();
    // Past the end this gives 0, which is no continuation byte, so cut-off sequences fail the
    // tests below without bounds checks of their own. The uchar cast keeps bytes from 0x80 up from
    // being sign-extended where char is signed.
    const auto at = [&](qsizetype k) { return k < bytes.size() ? uint(uchar(bytes[k])) : 0u; };
    const auto cont = [&](qsizetype k) { return (at(k) & 0xC0) == 0x80; };
    for (qsizetype k = 0; k < bytes.size();) {
        const uint c = at(k);
        // Length of the valid sequence starting at `k`, or 0 when there is none. The ranges shut
        // out overlong forms, surrogates and values above U+10FFFF, which would not go back as the
        // same bytes: ED B2 80, taken as a character, would be U+DC80, and pathBytes would write
        // that as the single byte 80.
        int n = 0;
        if (c < 0x80)
            n = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            n = cont(k + 1) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF)
            n = (c == 0xE0 && at(k + 1) < 0xA0) || (c == 0xED && at(k + 1) >= 0xA0) ? 0
                : cont(k + 1) && cont(k + 2)                                        ? 3
                                                                                    : 0;
        else if (c >= 0xF0 && c <= 0xF4)
            n = (c == 0xF0 && at(k + 1) < 0x90) || (c == 0xF4 && at(k + 1) >= 0x90) ? 0
                : cont(k + 1) && cont(k + 2) && cont(k + 3)                         ? 4
                                                                                    : 0;
        // Only bytes from 0x80 up get here, so the character lies in U+DC80 to U+DCFF. Just one
        // byte is consumed and the next is tried afresh: E2 41 becomes U+DCE2 and then "A".
        if (n == 0) {
            text += QChar(char16_t(0xDC00 + c));
            ++k;
        } else {
            // By hand: fromUtf8 would drop a U+FEFF standing alone.
            const char32_t cp =
                n == 1   ? c
                : n == 2 ? ((c & 0x1F) << 6 | (at(k + 1) & 0x3F))
                : n == 3 ? ((c & 0x0F) << 12 | (at(k + 1) & 0x3F) << 6 | (at(k + 2) & 0x3F))
                         : ((c & 0x07) << 18 | (at(k + 1) & 0x3F) << 12 | (at(k + 2) & 0x3F) << 6 | (at(k + 3) & 0x3F));
            // Above U+FFFF this appends two units, and the second may fall in the escape range:
            // U+1F480 is D83D DC80. pathBytes tells the two apart by the high surrogate in front.
            for (char16_t unit : QChar::fromUcs4(cp)) text += QChar(unit);
            k += n;
        }
    }
    return text;
}

QByteArray GitEngine::pathBytes(const QString& text) {
    QByteArray out;
    // Start of the text not yet written. Runs between escapes are encoded in one piece, so
    // surrogate pairs stay together.
    qsizetype from = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char16_t u = text[k].unicode();
        // A low surrogate after a high one belongs to a real character and stays in the run. For
        // "caf" and U+DCE9, the loop stops at k = 3, writes "caf", then the byte E9, and continues
        // from 4.
        if (u < 0xDC80 || u > 0xDCFF || (k > 0 && text[k - 1].isHighSurrogate())) continue;
        out += text.sliced(from, k - from).toUtf8();
        out += char(u - 0xDC00);
        from = k + 1;
    }
    // The rest after the last escape, or the whole text when there is none. `from` may equal the
    // size, which gives an empty piece.
    out += text.sliced(from).toUtf8();
    return out;
}

QString GitEngine::diff(const QString& file) const {
    if (anyNul({&m_path, &file})) return {};
    return diffOf(CoreText::call(m_api->diff, utf8(m_path), utf8(file)));
}

QString GitEngine::diffSide(const QString& file, bool unstaged) const {
    if (anyNul({&m_path, &file})) return {};
    const QByteArray side = unstaged ? QByteArrayLiteral("unstaged") : QByteArrayLiteral("staged");
    return diffOf(CoreText::call(m_api->diffSide, utf8(m_path), utf8(file), side));
}

QList<GitEngine::Commit> GitEngine::log(qint64 limit) const {
    if (anyNul({&m_path})) return {};
    return commitsOf(CoreText::call(m_api->log, utf8(m_path), clampedCount(limit)));
}

QList<GitEngine::Commit> GitEngine::fileLog(const QString& file, qint64 limit) const {
    if (anyNul({&m_path, &file})) return {};
    return commitsOf(CoreText::call(m_api->fileLog, utf8(m_path), utf8(file), clampedCount(limit)));
}

GitEngine::Blame GitEngine::blame(const QString& file) const {
    // Blame reports its failures in `error`, so unlike the other readers of lists it lets the
    // caller tell a failure from an empty file.
    if (anyNul({&m_path, &file})) return {{}, kNul};
    const CoreText reply = CoreText::call(m_api->blame, utf8(m_path), utf8(file));
    if (!reply.hasReply()) return {{}, kNothing};
    try {
        const Json j = replyObject(reply);
        if (!okOf(j)) return {{}, optText(j, "error").value_or(QStringLiteral("Blame failed"))};
        Blame b;
        // Numbers the lines in reply order from 0. A malformed line discards those already
        // collected, so an error never comes with part of the lines.
        int id = 0;
        for (const Json& l : optArray(j, "lines"))
            b.lines.append({id++, reqText(l, "hash"), reqText(l, "author"), reqText(l, "date"), reqText(l, "text")});
        return b;
    } catch (const Undecodable&) {
        return {{}, QStringLiteral("Blame failed")};
    }
}

QList<GitEngine::StatusEntry> GitEngine::commitFiles(const QString& hash) const {
    if (anyNul({&m_path, &hash})) return {};
    const CoreText reply = CoreText::call(m_api->commitFiles, utf8(m_path), utf8(hash));
    if (!reply.hasReply()) return {};
    try {
        // The temporary object lives until the whole return expression is done, so the array
        // reference used inside fileEntries stays valid.
        return fileEntries(replyObject(reply));
    } catch (const Undecodable&) {
        return {};
    }
}

QString GitEngine::commitDiff(const QString& hash, const QString& file) const {
    if (anyNul({&m_path, &hash, &file})) return {};
    return diffOf(CoreText::call(m_api->commitDiff, utf8(m_path), utf8(hash), utf8(file)));
}

// `file` is simply the second text of the core function: deleteTag, checkout and createBranch pass
// a tag or branch name through it.
GitEngine::ActionResult GitEngine::runFileAction(FileFn fn, const QString& file) const {
    if (anyNul({&m_path, &file})) return refusedNul();
    return actionOf(CoreText::call(fn, utf8(m_path), utf8(file)), "hash");
}

// As an example, 4294967296 would be cut down to 0 and hit the first hunk. A negative index that
// fits an int is still passed on for the core to answer.
GitEngine::ActionResult GitEngine::runHunkAction(HunkFn fn, const QString& file, qint64 index) const {
    if (anyNul({&m_path, &file})) return refusedNul();
    // A cut-down index would name another hunk; the core's own answer for one out of range.
    if (index < INT_MIN || index > INT_MAX)
        return {false, std::nullopt, QStringLiteral("That hunk no longer exists; refresh.")};
    return actionOf(CoreText::call(fn, utf8(m_path), utf8(file), int(index)), "hash");
}

GitEngine::ActionResult GitEngine::runSync(SyncFn fn, const QString& remote, const QString& user,
                                           const QString& token) const {
    if (anyNul({&m_path, &remote, &user, &token})) return refusedNul();
    // These replies carry their text under "message", which therefore lands in the result's
    // `hash`.
    return actionOf(CoreText::call(fn, utf8(m_path), utf8(remote), utf8(user), utf8(token)), "message");
}

GitEngine::ActionResult GitEngine::stage(const QString& file) const { return runFileAction(m_api->stage, file); }
GitEngine::ActionResult GitEngine::unstage(const QString& file) const { return runFileAction(m_api->unstage, file); }
GitEngine::ActionResult GitEngine::discardFile(const QString& file) const {
    return runFileAction(m_api->discardFile, file);
}
GitEngine::ActionResult GitEngine::deleteTag(const QString& name) const {
    return runFileAction(m_api->tagDelete, name);
}
GitEngine::ActionResult GitEngine::checkout(const QString& branch) const {
    return runFileAction(m_api->checkout, branch);
}
GitEngine::ActionResult GitEngine::createBranch(const QString& name) const {
    return runFileAction(m_api->branchCreate, name);
}
GitEngine::ActionResult GitEngine::stageHunk(const QString& file, qint64 index) const {
    return runHunkAction(m_api->stageHunk, file, index);
}
GitEngine::ActionResult GitEngine::discardHunk(const QString& file, qint64 index) const {
    return runHunkAction(m_api->discardHunk, file, index);
}
GitEngine::ActionResult GitEngine::sideHunk(const QString& file, bool unstaged, bool discard, qint64 index) const {
    // The core function takes a side and an action as well, so it does not fit HunkFn, and the
    // checks of runHunkAction are repeated here. A change to either belongs in both.
    if (anyNul({&m_path, &file})) return refusedNul();
    if (index < INT_MIN || index > INT_MAX)
        return {false, std::nullopt, QStringLiteral("That hunk no longer exists; refresh.")};
    const QByteArray side = unstaged ? QByteArrayLiteral("unstaged") : QByteArrayLiteral("staged");
    const QByteArray action = !unstaged ? QByteArrayLiteral("unstage")
                              : discard ? QByteArrayLiteral("discard")
                                        : QByteArrayLiteral("stage");
    return actionOf(CoreText::call(m_api->sideHunk, utf8(m_path), utf8(file), side, action, int(index)), "hash");
}
GitEngine::ActionResult GitEngine::fetch(const QString& remote, const QString& user, const QString& token) const {
    return runSync(m_api->fetch, remote, user, token);
}
GitEngine::ActionResult GitEngine::pull(const QString& remote, const QString& user, const QString& token) const {
    return runSync(m_api->pull, remote, user, token);
}
GitEngine::ActionResult GitEngine::push(const QString& remote, const QString& user, const QString& token) const {
    return runSync(m_api->push, remote, user, token);
}
GitEngine::ActionResult GitEngine::pushTags(const QString& remote, const QString& user, const QString& token) const {
    return runSync(m_api->pushTags, remote, user, token);
}

GitEngine::ActionResult GitEngine::discardAll() const {
    if (anyNul({&m_path})) return refusedNul();
    return actionOf(CoreText::call(m_api->discardAll, utf8(m_path)), "hash");
}

GitEngine::ActionResult GitEngine::commit(const QString& message, const QString& name, const QString& email,
                                          bool amend) const {
    if (anyNul({&m_path, &message, &name, &email})) return refusedNul();
    // Both functions have the same signature, so `amend` only picks which one receives the four
    // texts.
    return actionOf(CoreText::call(amend ? m_api->commitAmend : m_api->commit, utf8(m_path), utf8(message), utf8(name),
                                   utf8(email)),
                    "hash");
}

QString GitEngine::headMessage() const {
    if (anyNul({&m_path})) return {};
    const CoreText reply = CoreText::call(m_api->headMessage, utf8(m_path));
    if (!reply.hasReply()) return {};
    try {
        const Json j = replyObject(reply);
        // The value is dropped on purpose; the call is there for its type check. A hash that is
        // neither text nor null makes the reply undecodable, and the message comes back empty.
        optText(j, "hash");
        return optText(j, "message").value_or(QString());
    } catch (const Undecodable&) {
        return {};
    }
}

std::optional<GitEngine::ConflictSides> GitEngine::conflictSides(const QString& file) const {
    if (anyNul({&m_path, &file})) return std::nullopt;
    const CoreText reply = CoreText::call(m_api->conflictEnds, utf8(m_path), utf8(file));
    if (!reply.hasReply()) return std::nullopt;
    try {
        const Json j = replyObject(reply);
        if (!okOf(j)) return std::nullopt;
        ConflictSides sides;
        // This order fixes the meaning of the positions in `ends`: 0 base, 1 ours, 2 theirs.
        const char* names[] = {"base", "ours", "theirs"};
        for (int k = 0; k < 3; ++k) {
            const auto side = j.find(names[k]);
            // All three sides must be present with a boolean `lineFeed`; otherwise the file has no
            // result at all, not a partial one. Only `carriageReturns` may be missing, and then
            // counts as 0.
            if (side == j.end() || !side->is_object()) throw Undecodable{};
            const auto feed = side->find("lineFeed");
            if (feed == side->end() || !feed->is_boolean()) throw Undecodable{};
            sides.ends[k] = {feed->get<bool>(), int(std::clamp<qint64>(optInt(*side, "carriageReturns"), 0, INT_MAX))};
        }
        // The core reads no length past a mebibyte; anything else is no length at all.
        const qint64 size = optInt(j, "markerSize");
        // Git's usual marker length is the fallback: a missing size reads as 0 and gives 7,
        // 1048576 is kept, and 1048577 gives 7 again.
        sides.markerSize = size > 0 && size <= (1 << 20) ? int(size) : 7;
        // The contents stay raw bytes, since a file need not be UTF-8. Invalid base64 rejects the
        // whole reply rather than yielding altered file contents.
        const auto bytes = [](const Json& choice, const char* name) {
            auto decoded = QByteArray::fromBase64Encoding(reqText(choice, name).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) throw Undecodable{};
            return *decoded;
        };
        // Without "choices" the list stays empty and the ends and marker size are still returned.
        for (const Json& choice : optArray(j, "choices"))
            sides.choices.append({bytes(choice, "ours"), bytes(choice, "theirs")});
        return sides;
    } catch (const Undecodable&) {
        return std::nullopt;
    }
}

QList<GitEngine::Tag> GitEngine::tags() const {
    if (anyNul({&m_path})) return {};
    const CoreText reply = CoreText::call(m_api->tags, utf8(m_path));
    if (!reply.hasReply()) return {};
    try {
        const Json j = replyObject(reply);
        QList<Tag> tags;
        // Filled by position like the commits: name, hash, date.
        for (const Json& t : optArray(j, "tags"))
            tags.append({reqText(t, "name"), reqText(t, "hash"), reqText(t, "date")});
        return tags;
    } catch (const Undecodable&) {
        return {};
    }
}

GitEngine::ActionResult GitEngine::createTag(const QString& name, const QString& message, const QString& commit,
                                             const QString& taggerName, const QString& taggerEmail) const {
    if (anyNul({&m_path, &name, &message, &commit, &taggerName, &taggerEmail})) return refusedNul();
    return actionOf(CoreText::call(m_api->tagCreate, utf8(m_path), utf8(name), utf8(message), utf8(commit),
                                   utf8(taggerName), utf8(taggerEmail)),
                    "hash");
}

GitEngine::Branches GitEngine::branches() const {
    if (anyNul({&m_path})) return {};
    const CoreText reply = CoreText::call(m_api->branches, utf8(m_path));
    if (!reply.hasReply()) return {};
    try {
        const Json j = replyObject(reply);
        Branches b;
        b.current = optText(j, "current").value_or(QString());
        for (const Json& name : optArray(j, "branches")) {
            // The elements are bare texts, not records, so reqText does not apply. One element of
            // another type discards the whole result, including the current branch.
            if (!name.is_string()) throw Undecodable{};
            b.names.append(QString::fromStdString(name.get<std::string>()));
        }
        return b;
    } catch (const Undecodable&) {
        return {};
    }
}

GitEngine::ActionResult GitEngine::deleteBranch(const QString& name, bool force) const {
    if (anyNul({&m_path, &name})) return refusedNul();
    return actionOf(CoreText::call(m_api->branchDelete, utf8(m_path), utf8(name), force ? 1 : 0), "hash");
}

GitEngine::ActionResult GitEngine::mergeFastForward(const QString& branch) const {
    if (anyNul({&m_path, &branch})) return refusedNul();
    // Has the arguments of a file action but reads "message", so it cannot go through
    // runFileAction, which reads "hash".
    return actionOf(CoreText::call(m_api->mergeFF, utf8(m_path), utf8(branch)), "message");
}

GitEngine::AheadBehind GitEngine::aheadBehind() const {
    if (anyNul({&m_path})) return {};
    const CoreText reply = CoreText::call(m_api->aheadBehind, utf8(m_path));
    if (!reply.hasReply()) return {};
    try {
        const Json j = replyObject(reply);
        // Missing counts read as 0, and a failed call gives zeros and an empty upstream too, so 0
        // and 0 alone do not prove that the branch is level with its upstream.
        return {optText(j, "upstream").value_or(QString()), optInt(j, "ahead"), optInt(j, "behind")};
    } catch (const Undecodable&) {
        return {};
    }
}
