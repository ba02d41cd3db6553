#pragma once

// What a comparison window shows and everything that can replace it: swapping A and B,
// comparing again (through the session's own rescan or built anew) and putting another item on
// one side or both. The window's temporary copies follow the sessions: a copy no session of the
// window lists any more is deleted. No widgets; GUI thread only, engine work on workers.
#include "compare/CompareEditState.h"
#include "compare/CompareModel.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

enum class CompareSide { left, right };
enum class CompareDropTarget { left, right, both };

class CompareRootModel : public QObject {
    Q_OBJECT
public:
    // An item to take the place of one side.
    struct NewSide {
        QString url;
        std::optional<QString> display;
        std::optional<QString> temporaryRoot;  // the scratch folder holding it, for a temporary copy
    };
    // Writes the clipboard's text as a file named after the given path's extension (the alert
    // when there is none); the window's own, or a test's.
    using ClipboardFile = std::function<std::optional<CompareClipboard::File>(const std::optional<QString>&)>;

    static constexpr const char* failureTitle = "Couldn't compare again";
    static constexpr const char* unreadableText = "One of the two sides could not be read.";
    static constexpr const char* refusedText =
        "A file can be compared with a file, or with a folder holding one of the same name; a folder only with a folder.";

    CompareRootModel(CompareSession session, QPointer<CompareEditState> editState, QObject* parent = nullptr);
    // Rescans still running delete the copies they made once they end.
    ~CompareRootModel() override;

    const CompareSession& session() const { return m_session; }
    int generation() const { return m_generation; }
    bool working() const { return m_running > 0; }
    const std::optional<QString>& failure() const { return m_failure; }
    void clearFailure();
    CompareEditState* editState() const { return m_editState; }
    void setClipboardFile(ClipboardFile make) { m_clipboardFile = std::move(make); }

    // The names the sides bar shows: the display name, else the path.
    QString leftName() const;
    QString rightName() const;
    // The folder view's identity: it lives through a rescan, not through a swap or a replacement.
    QString folderIdentity() const;

    void swapSides();
    // Asks about unsaved edits first.
    void requestRescan();
    void rescan();
    void replace(CompareSide side, const QString& url);
    void useClipboard(CompareSide side);
    // Absent keeps that side.
    void replaceSides(const std::optional<NewSide>& left, const std::optional<NewSide>& right);
    // Dropped local files: one replaces the targeted side, two or more replace A and B by the
    // first two. A drop aimed at both sides with fewer than two files changes nothing.
    void handleDrop(const QStringList& paths, CompareDropTarget target);

    static CompareDropTarget dropTarget(int fileCount, double x, double width);

    // The window has closed: nothing more is shown or started, and a session that still
    // arrives has its copies deleted instead.
    void close();

Q_SIGNALS:
    // After every swap, applied rescan and applied replacement.
    void sessionChanged();
    void workingChanged();
    void failureChanged();
    // Only after a successful replacement: the window's new title.
    void retitled(const QString& title);

private:
    void apply(CompareSession session);
    void begin();
    void end();
    void fail(const QString& text);

    CompareSession m_session;
    QPointer<CompareEditState> m_editState;
    int m_generation = 0;
    int m_running = 0;
    std::optional<QString> m_failure;
    ClipboardFile m_clipboardFile;
    bool m_closed = false;
    // The session's own rescans in flight: each makes copies that only its answer lists.
    QHash<int, QFuture<std::optional<CompareSession>>> m_rescans;
    int m_lastRescan = 0;
};
