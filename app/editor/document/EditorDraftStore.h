#pragma once

#include "common/text/TextCodec.h"
#include "connect/DocumentBackend.h"
#include "editor/document/EditorDraftSummary.h"
#include "editor/syntax/SyntaxLanguage.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The unsaved edits of one document, as its recovery draft file holds them.
struct EditorDraft {
    DocumentIdentity identity;
    QString text;  // LF breaks, as the editor holds it
    TextEncoding encoding = TextEncoding::utf8;
    LineEndingStyle lineEnding = LineEndingStyle::lf;
    // The language chosen by hand; none when it was detected.
    std::optional<SyntaxLanguage> language;
    std::optional<DocumentStamp> baseline;
    QDateTime savedAt;

    bool operator==(const EditorDraft&) const = default;
};

// The file form: one compact JSON object; every date (savedAt and the baseline's) is ISO 8601
// UTC with whole seconds, and a date with fractions does not read. None when a required key is
// missing, a value has the wrong type or a name is unknown.
QByteArray encodeDraft(const EditorDraft& draft);
std::optional<EditorDraft> decodeDraft(const QByteArray& bytes);

class SerialQueue;

// Recovery drafts on disk: one JSON file per document, named by its draft key, in a private
// folder. Every operation runs on the store's one serial queue, so a document's saves and
// removals apply in the order they were asked for. Failures never reach the caller: lists come
// back empty, a read as no draft, the total as 0; write failures are logged.
class EditorDraftStore {
public:
    // 256 MiB: what start-up trims the folder to.
    static constexpr qint64 ceiling = 268'435'456;
    // 64 MiB, the most the editor opens: a larger file is never read to compare with its draft.
    static constexpr qint64 largestCheckedFile = 67'108'864;

    // The one store of the process, made on first use; needs a QCoreApplication.
    static EditorDraftStore& shared();
    // $XDG_DATA_HOME/Orvel/EditorDrafts; without a data home, the private scratch folder.
    static QString defaultDirectory();

    // A store over a folder of its own (made 0700 when missing).
    explicit EditorDraftStore(const QString& directory);
    ~EditorDraftStore();
    EditorDraftStore(const EditorDraftStore&) = delete;
    EditorDraftStore& operator=(const EditorDraftStore&) = delete;

    QString directory() const { return directory_; }

    QFuture<void> save(const EditorDraft& draft);
    // The same for a text as an editor document's storage holds it (block breaks as U+2029 and
    // the stand-ins it names): the draft's text is made from it on the store's queue, in the
    // order of the other operations, so the caller pays only for taking the storage's text.
    QFuture<void> saveStored(EditorDraft draft, QString storedText, QString standIns);
    // The draft stored for exactly this identity, else none.
    QFuture<std::optional<EditorDraft>> load(const DocumentIdentity& identity);
    QFuture<void> remove(const DocumentIdentity& identity);
    // Newest first by savedAt (equal times keep the folder's order): every readable draft, or
    // only those of the connection; a local file's draft never matches a connection.
    QFuture<QList<EditorDraftSummary>> drafts(const std::optional<QUuid>& connectionID = std::nullopt);
    // Removes the temporaries of local saves a kill interrupted and the drafts of files on this
    // computer that already hold the draft's text, empties the remote-document staging folder,
    // then deletes the folder's entries, oldest modification first, until their
    // sizes add up to at most the ceiling. One job.
    QFuture<void> enforceCeiling();
    QFuture<void> removeAll();
    // The sizes of every entry of the folder, whatever its name.
    QFuture<qint64> totalSize();

private:
    template <typename T, typename F>
    QFuture<T> run(T fallback, F job);
    template <typename F>
    QFuture<void> runVoid(F job);

    QString pathOf(const DocumentIdentity& identity) const;

    QString directory_;
    std::unique_ptr<SerialQueue> queue_;
};
