#pragma once

// One file comparison as the text comparison view shows and edits it, without a widget: the
// comparison handed in, both texts in memory with their encodings and unsaved flags, the
// comparison recomputed from them, folds, the shared settings, copying a change across, saving,
// reverting and the patch. GUI thread; loading and aligning run on workers over copied values.
#include "compare/CompareEngine.h"
#include "compare/CompareEditState.h"
#include "compare/CompareModel.h"
#include "compare/diff/DiffModel.h"
#include "editor/syntax/SyntaxLanguage.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class DefaultsSuite;

namespace FileComparisonSettings {
inline constexpr const char* styleKey = "diffStyle";
inline constexpr const char* collapseKey = "compare.collapseUnchanged";
inline constexpr const char* ignoreWhitespaceKey = "compare.ignoreWhitespace";
inline constexpr const char* ignoreLineEndingsKey = "compare.ignoreLineEndings";
inline constexpr const char* ignoreCaseKey = "compare.ignoreCase";
}  // namespace FileComparisonSettings

struct FileComparisonTexts {
    QString left;
    QString right;
    TextEncoding leftEncoding = TextEncoding::utf8;
    TextEncoding rightEncoding = TextEncoding::utf8;
    bool leftDirty = false;
    bool rightDirty = false;
    // A UTF-8 byte-order mark the file began with: the text holds none, a save writes it back.
    bool leftBom = false;
    bool rightBom = false;
    // The bytes as read, hashed: "identical" is said only of equal bytes.
    QByteArray leftDigest;
    QByteArray rightDigest;

    bool operator==(const FileComparisonTexts&) const = default;
};

// What a recomputation depends on; style and folding are not part of it.
struct RecomputeKey {
    DiffOptions options;
    int revision = 0;
    bool operator==(const RecomputeKey&) const = default;
};
size_t qHash(const RecomputeKey& key, size_t seed = 0) noexcept;

struct FileComparisonSetup {
    FileComparison comparison;
    std::optional<QString> name;  // the folder comparison's relative path
    std::optional<QString> left;
    std::optional<QString> right;
    bool leftReadOnly = false;
    bool rightReadOnly = false;
    std::optional<SyntaxLanguage> language;
    std::function<void()> onSaved;
    QPointer<CompareEditState> editState;
};

class FileComparisonModel : public QObject {
    Q_OBJECT
public:
    using Texts = FileComparisonTexts;
    struct LoadedSide {
        QString text;
        TextEncoding encoding = TextEncoding::utf8;
        bool bom = false;
        QByteArray digest;
    };
    using Loaded = std::pair<std::optional<LoadedSide>, std::optional<LoadedSide>>;
    // A change block: rows [first, second) of the displayed rows before folding.
    using Block = std::pair<int, int>;

    FileComparisonModel(FileComparisonSetup setup, DefaultsSuite& suite, QObject* parent = nullptr);
    ~FileComparisonModel() override;

    const FileComparisonSetup& setup() const { return m_setup; }
    // A fresh comparison of the same pair; texts, the recomputed comparison and folds stay.
    void setComparison(const FileComparison& comparison);

    DiffStyle style() const { return m_style; }
    bool collapse() const { return m_collapse; }
    DiffOptions options() const { return m_options; }
    // Stored in the shared suite and announced, so every comparison follows.
    void setStyle(DiffStyle style);
    void setCollapse(bool collapse);
    void setOptions(const DiffOptions& options);

    const std::optional<Texts>& texts() const { return m_texts; }
    const std::optional<FileComparison>& current() const { return m_current; }
    int revision() const { return m_revision; }
    RecomputeKey key() const { return {m_options, m_revision}; }
    const QSet<int>& expandedFolds() const { return m_expandedFolds; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    void clearSaveError();

    // `current` when there is one, else the comparison handed in.
    const FileComparison& displayed() const;
    // The displayed text rows before folding (none for other cases), and as drawn.
    QList<AlignedRow> displayedRows() const;
    int displayedChangedLines() const;
    // When the sides' bytes differ in a way the text rows do not show (shown as no changed
    // lines): what differs ("The files differ only in their byte-order mark", ... encoding,
    // ... Unicode normalisation). None when the bytes are the same or no texts are loaded.
    std::optional<QString> hiddenDifference() const;
    QList<AlignedRow> drawnRows() const;
    // Whether the displayed rows were computed from the texts as they are now.
    bool rowsCurrent() const { return m_rowsRevision == m_revision; }
    void expandFold(int foldID);

    // The first run, when the view appears; later ones follow the key by themselves.
    void start();
    // A run is loading or aligning on a worker.
    bool running() const { return m_running; }

    static FileComparison textComparison(const QString& left, const QString& right, const DiffOptions& options);
    // Regular files only, never waiting on a FIFO, at most the aligned limit each; a missing
    // file (or none) is an empty UTF-8 text, anything else unreadable gives nothing for the side.
    static Loaded loadTexts(const std::optional<QString>& left, const std::optional<QString>& right);

    // Editing.
    static QList<Block> changeBlocks(const QList<AlignedRow>& rows);
    static QString applyingChange(const Block& block, const QList<AlignedRow>& rows, bool intoB);
    // False when it cannot apply: no texts, no such block, a read-only target, or rows that lag
    // the texts.
    bool copyChange(int block, bool intoB);
    // The navigator's current block (the first without one), never past the last.
    bool copyCurrentChange(std::optional<int> navigatorCurrent, bool intoB);
    bool canCopyInto(bool intoB) const;
    // "A", "B" or "A and B"; none while nothing is unsaved or the texts are not loaded.
    std::optional<QString> unsavedSides() const;
    bool saveTexts();
    void discardEdits();

    // The unified diff of the exact texts, whatever the ignore options say.
    // "" with `error` set when a side opens but cannot be read.
    QString patchText(QString* error = nullptr) const;
    QString patchFileName() const;

Q_SIGNALS:
    // Anything shown changed: each finer signal below is followed by this one.
    void changed();
    // The shared settings were announced (style, folding, ignore options).
    void settingsChanged();
    // The comparison shown, the texts or their rows changed (the folds may have closed with them).
    void rowsChanged();
    // A fold was opened; the rows are the same.
    void foldsChanged();
    // The save error was set or cleared.
    void saveErrorChanged();
    // A run's result was applied (or it ended without one); a result overtaken by a newer
    // run is dropped and ends nothing.
    void runSettled();
    void runDropped();

private:
    void readSettings();
    void run();
    void align(quint64 generation, const RecomputeKey& key);
    void raiseRevision();
    void publish();
    // Emits `finer`, then changed().
    void announce(void (FileComparisonModel::*finer)());
    QString sideLabel(bool b) const;

    FileComparisonSetup m_setup;
    DefaultsSuite& m_suite;
    DiffStyle m_style = DiffStyle::Unified;
    bool m_collapse = true;
    DiffOptions m_options;

    std::optional<Texts> m_texts;
    std::optional<FileComparison> m_current;
    int m_revision = 0;
    int m_rowsRevision = 0;
    // A save wrote the files since the comparison was handed in: it no longer matches them.
    bool m_savedSinceComparison = false;
    QSet<int> m_expandedFolds;
    std::optional<QString> m_saveError;
    quint64 m_generation = 0;
    bool m_started = false;
    bool m_running = false;
    std::optional<QString> m_published;
};
