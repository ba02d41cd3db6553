#pragma once

#include "editor/document/EditorDocument.h"
#include "editor/document/StoredTextCopy.h"
#include "editor/EditorTextHost.h"
#include "editor/syntax/TextLines.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <optional>

class OrvelPreferences;

// The state an editor pane shares with its text view: the find and replace state and the caret
// status of one document. Made once per open document and kept by its editor session while the
// document stays open, so switching between documents keeps it. It searches the text itself,
// follows the document's changes (whichever view or caller made them) and changes, selects,
// highlights and focuses the text only through its host. Main thread only.
//
// Every property tells its observers only when its value changes; the list of matches is compared
// element by element.
class EditorViewBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString findText READ findText WRITE setFindText NOTIFY findTextChanged)
    Q_PROPERTY(QString replaceText READ replaceText WRITE setReplaceText NOTIFY replaceTextChanged)
    Q_PROPERTY(bool isFindBarVisible READ isFindBarVisible WRITE setFindBarVisible NOTIFY isFindBarVisibleChanged)
    Q_PROPERTY(bool isReplaceVisible READ isReplaceVisible WRITE setReplaceVisible NOTIFY isReplaceVisibleChanged)
    Q_PROPERTY(int findFieldFocusRequests READ findFieldFocusRequests NOTIFY findFieldFocusRequestsChanged)
    Q_PROPERTY(bool isCaseSensitive READ isCaseSensitive WRITE setCaseSensitive NOTIFY isCaseSensitiveChanged)
    Q_PROPERTY(bool matchesWholeWords READ matchesWholeWords WRITE setMatchesWholeWords NOTIFY matchesWholeWordsChanged)
    Q_PROPERTY(bool usesRegularExpression READ usesRegularExpression WRITE setUsesRegularExpression NOTIFY
                   usesRegularExpressionChanged)
    Q_PROPERTY(QList<TextRange> matches READ matches NOTIFY matchesChanged)
    Q_PROPERTY(qsizetype currentMatchIndex READ currentMatchIndex NOTIFY currentMatchIndexChanged)
    Q_PROPERTY(qsizetype line READ line NOTIFY lineChanged)
    Q_PROPERTY(qsizetype column READ column NOTIFY columnChanged)
    Q_PROPERTY(qsizetype selectionLength READ selectionLength NOTIFY selectionLengthChanged)
    Q_PROPERTY(qsizetype totalLines READ totalLines NOTIFY totalLinesChanged)

public:
    static constexpr qsizetype maximumMatches = 10000;
    // A text change searches again this long after the last change, not at every keystroke.
    static constexpr int searchDelayMs = 150;
    // Longer texts are searched on a worker, and a change of the find text or options waits for
    // the same pause: searching one costs more than a keystroke may take.
    static constexpr qsizetype synchronousSearchLimit = 1 << 20;
    // The first pass of a search on a worker: this many units each side of the anchor, shown as
    // highlights while the whole text is searched.
    static constexpr qsizetype nearSearchSpan = 1 << 18;
    // Replace All on a longer text edits it in slices, between which the window answers: each
    // slice's matches lie within a span of units (which its relayout costs), at most
    // replaceSliceRanges of them, the span grown or shrunk so a slice takes about
    // replaceSliceBudget. All slices are one undo step.
    static constexpr qsizetype replaceSliceSpan = 1 << 17;
    static constexpr qsizetype replaceSliceRanges = 500;
    static constexpr std::chrono::milliseconds replaceSliceBudget{6};
    // replaceAll's answer when the replace goes on after the call; replaceAllEnded tells its count.
    static constexpr qsizetype replaceGoesOn = -1;

    // `preferences` null: the shared store.
    explicit EditorViewBridge(const QUuid& documentID, EditorDocument* document = nullptr,
                              OrvelPreferences* preferences = nullptr, QObject* parent = nullptr);

    const QUuid& documentID() const { return m_documentID; }
    EditorDocument* document() const { return m_document; }
    // A bridge made before its document's first view gets the document the view shows, and
    // counts its lines at once (a loaded document may wait long for its first edit).
    void setDocument(EditorDocument* document);

    EditorTextHost* host() const { return m_host; }
    void setHost(EditorTextHost* host) { m_host = host; }
    // Clears the host only when it is still `host`.
    void detachHost(EditorTextHost* host);

    const QString& findText() const { return m_findText; }
    // A different text searches again; the same text does nothing.
    void setFindText(const QString& text);
    const QString& replaceText() const { return m_replaceText; }
    void setReplaceText(const QString& text);
    bool isFindBarVisible() const { return m_findBarVisible; }
    void setFindBarVisible(bool visible);
    bool isReplaceVisible() const { return m_replaceVisible; }
    void setReplaceVisible(bool visible);
    int findFieldFocusRequests() const { return m_focusRequests; }
    // The options search again every time they are set, also to the value they have.
    bool isCaseSensitive() const { return m_caseSensitive; }
    void setCaseSensitive(bool on);
    bool matchesWholeWords() const { return m_wholeWords; }
    void setMatchesWholeWords(bool on);
    bool usesRegularExpression() const { return m_regularExpression; }
    void setUsesRegularExpression(bool on);

    const QList<TextRange>& matches() const { return m_matches; }
    // May point past the end when there are no matches.
    qsizetype currentMatchIndex() const { return m_currentMatchIndex; }
    qsizetype line() const { return m_line; }
    qsizetype column() const { return m_column; }
    qsizetype selectionLength() const { return m_selectionLength; }
    qsizetype totalLines() const { return m_totalLines; }

    // Counts the lines now and searches again searchDelayMs after the last change; called at each
    // change of the document.
    void textDidChange();
    void selectionDidChange(TextRange range);
    void showFindBar(bool replace);
    void closeFindBar();
    // Searches the whole text: at once up to synchronousSearchLimit units, on a worker beyond.
    void findMatches();
    // A search is waiting for its pause or running on a worker.
    bool isSearching() const { return m_searchTimer.isActive() || m_searchRunning; }
    // The find text or an option changed and the search of a long text has not answered yet: the
    // matches are still the last question's.
    bool isAwaitingMatches() const { return m_awaitingMatches; }
    void findNext();
    void findPrevious();
    void replaceCurrent();
    // The number of matches replaced (also without a host, which leaves the text alone). A text
    // longer than synchronousSearchLimit is never searched or replaced whole on this thread: its
    // awaited matches come from the worker (an edit meanwhile asks again, so the replace is of
    // the text as it is then), its matches are replaced in slices, and the call answers
    // replaceGoesOn. Every Replace All ends with replaceAllEnded, also one asked for while another
    // goes on (which it joins).
    qsizetype replaceAll();
    // For tests: the units read into the copy of a long text that workers search, all told.
    qsizetype copiedUnits() const { return m_copiedUnits; }
    // A Replace All waits for its matches or is replacing them in slices.
    bool isReplacing() const { return m_replaceWhenAnswered.has_value() || m_replacing.has_value(); }
    // "", "Not found" or "3 of 12"; "" also while the matches are awaited.
    QString matchStatus() const;
    // A line that does not exist does nothing.
    void goToLine(qsizetype line);
    // Stores the stepped font size and applies it to this document's view only; posts nothing.
    void adjustFontSize(double step);
    void indentSelection();
    void outdentSelection();

Q_SIGNALS:
    void findTextChanged();
    void replaceTextChanged();
    void isFindBarVisibleChanged();
    void isReplaceVisibleChanged();
    void findFieldFocusRequestsChanged();
    void isCaseSensitiveChanged();
    void matchesWholeWordsChanged();
    void usesRegularExpressionChanged();
    void matchesChanged();
    void currentMatchIndexChanged();
    void lineChanged();
    void columnChanged();
    void selectionLengthChanged();
    void totalLinesChanged();
    void isAwaitingMatchesChanged();
    // A Replace All ended with `count` matches replaced; `stopped` when something else changed the
    // text between its slices (an undo, a verb), where it stopped: the matches not yet replaced
    // are left as they are, and the edit too.
    void replaceAllEnded(qsizetype count, bool stopped);

private:
    void follow(EditorDocument* document);
    // A change of the find text or options: at once for a short text, after the pause otherwise.
    void searchAgain();
    // Searches now on this thread, whatever the length (a replace must act on current matches).
    void searchNowIfWaiting();
    void search(bool allowWorker);
    void installFound(const QList<TextRange>& ranges, bool limitHit, qsizetype anchor);
    qsizetype searchAnchor() const;
    void showCurrentMatch(bool select);
    void setMatches(const QList<TextRange>& matches);
    void setCurrentMatchIndex(qsizetype index);
    void setLine(qsizetype line);
    void setColumn(qsizetype column);
    void setSelectionLength(qsizetype length);
    void setTotalLines(qsizetype lines);

    QUuid m_documentID;
    QPointer<EditorDocument> m_document;
    QMetaObject::Connection m_documentEdits;
    OrvelPreferences* m_preferences;
    EditorTextHost* m_host = nullptr;
    QTimer m_searchTimer;
    // Counts the searches started and the changes of text, so a worker's stale answer is dropped.
    quint64 m_searchGeneration = 0;
    bool m_searchRunning = false;
    bool m_awaitingMatches = false;
    // Find Next (1) or Previous (-1) asked for while the matches were awaited.
    int m_stepWhenAnswered = 0;
    void setAwaitingMatches(bool awaiting);
    // The copy of a longer text that workers search: read in pieces on this thread while a search
    // waits for it (or while the pause after a new question runs), kept for the next question
    // while the text stays the same, kept up to an edit's position when the text changes, and
    // dropped with the find text or the bar. Typing pauses it: each keystroke would cut it again.
    struct TextCopy {
        QPointer<EditorDocument> document;
        quint64 changes = 0;
        StoredTextCopy copy;
    };
    struct WaitingSearch {
        quint64 generation;
        qsizetype anchor;
    };
    TextCopy m_textCopy;
    bool m_textCopyScheduled = false;
    qsizetype m_copiedUnits = 0;
    // The pause running was started by an edit of the text, not by a new question.
    bool m_pauseAfterEdit = false;
    std::optional<WaitingSearch> m_waitingSearch;
    void readTextCopy();
    void dropTextCopy();
    // An edit of the document at `position`: the copy keeps what lies before it.
    void copyMeetsEdit(qsizetype position);
    // Searches the finished copy on workers: first around the anchor, then the whole of it.
    void searchCopy(quint64 generation, qsizetype anchor);

    // A Replace All of a long text: the replacement, while its matches are awaited; then the
    // matches left to replace, last first.
    struct Replacing {
        QList<TextRange> lastFirst;
        QString text;
        QPointer<EditorDocument> document;
        qsizetype next = 0;
        // A slice has changed the text, so the next ones join its undo step.
        bool started = false;
        // The document's storageChanges after the last slice: any other change shows.
        quint64 changes = 0;
        qsizetype span = replaceSliceSpan;
        // The bar closed meanwhile: its matches stay dropped.
        bool searchAfter = true;
    };
    std::optional<QString> m_replaceWhenAnswered;
    std::optional<Replacing> m_replacing;
    void startReplacing(const QString& text);
    void replaceSlice();
    void endReplacing(bool stopped);
    // The question changed or the bar closed before the matches came: that Replace All ends.
    void dropWaitingReplace();

    QString m_findText;
    QString m_replaceText;
    bool m_findBarVisible = false;
    bool m_replaceVisible = false;
    int m_focusRequests = 0;
    bool m_caseSensitive = false;
    bool m_wholeWords = false;
    bool m_regularExpression = false;
    QList<TextRange> m_matches;
    // The last search met a line its regular expression was too complex to search.
    bool m_matchLimitHit = false;
    qsizetype m_currentMatchIndex = 0;
    qsizetype m_line = 1;
    qsizetype m_column = 1;
    qsizetype m_selectionLength = 0;
    qsizetype m_totalLines = 1;
};
