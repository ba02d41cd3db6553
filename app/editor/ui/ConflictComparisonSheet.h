#pragma once

#include "editor/ConflictComparison.h"

#include <QDialog>
#include <QFuture>

#include <memory>

class EditorDocument;
class EditorMessageView;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Qt lays out and shapes a paragraph whole, so a text of one 64 MiB line would hold the window
// for a minute. Lines longer than this are shown in segments of this length, one under the other.
inline constexpr qsizetype displaySegmentLength = 4096;
QString withLongLinesSegmented(const QString& text);

// The source's current text, read without blocking, beside the document's text as it stands when
// the read returns (empty when the document has gone meanwhile).
QFuture<ConflictComparison> makeConflictComparison(const std::shared_ptr<EditorDocument>& document);

// The window-modal sheet that shows a conflicting save's two sides, each in its own read-only
// column, and its three ways out: keep editing, reload from the source, or write over it. It
// closes itself once a reload or an overwrite has returned, whatever the outcome.
class ConflictComparisonSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize minimumSheetSize{760, 460};
    static constexpr QSize initialSheetSize{900, 600};

    ConflictComparisonSheet(ConflictComparison comparison, std::shared_ptr<EditorDocument> document,
                            QWidget* parent = nullptr);

    const ConflictComparison& comparison() const { return m_comparison; }
    QLabel* titleLabel() const { return m_title; }
    QPushButton* doneButton() const { return m_done; }
    QPushButton* keepEditingButton() const { return m_keepEditing; }
    QPushButton* reloadButton() const { return m_reload; }
    QPushButton* overwriteButton() const { return m_overwrite; }
    // The two columns' titles and texts; null when the source could not be read.
    QLabel* mineTitle() const { return m_mineTitle; }
    QPlainTextEdit* mineText() const { return m_mineText; }
    QLabel* theirsTitle() const { return m_theirsTitle; }
    QPlainTextEdit* theirsText() const { return m_theirsText; }
    // The notice in the columns' place when the source could not be read; else null.
    EditorMessageView* unreadableNotice() const { return m_unreadable; }

private:
    void discardAndReload();
    void overwriteWithMine();

    ConflictComparison m_comparison;
    std::shared_ptr<EditorDocument> m_document;
    QLabel* m_title = nullptr;
    QPushButton* m_done = nullptr;
    QPushButton* m_keepEditing = nullptr;
    QPushButton* m_reload = nullptr;
    QPushButton* m_overwrite = nullptr;
    QLabel* m_mineTitle = nullptr;
    QPlainTextEdit* m_mineText = nullptr;
    QLabel* m_theirsTitle = nullptr;
    QPlainTextEdit* m_theirsText = nullptr;
    EditorMessageView* m_unreadable = nullptr;
};
