#pragma once

#include "compare/diff/DiffModel.h"
#include "editor/document/EditorSession.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class EditorMessageView;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// Whether the document's source changed since the draft was made: only when both carry a stamp
// and the document is ready, under the document's own conflict rule.
bool recoveredSourceChanged(const EditorDocument& document, const EditorDraft& draft);

// The saved text beside the recovered one, counted in changed rows (a line changed in place is
// one row). Escape and "Done" close only this comparison.
class RecoveredEditsDiffSheet : public QDialog {
    Q_OBJECT

public:
    // The compare area's side-by-side columns, filled by the window at start-up; until then two
    // plain read-only columns show the texts. Start-up seam: registerEditorArea.
    using SideBySideView = std::function<QWidget*(const QList<AlignedRow>& rows)>;
    static void installSideBySideView(SideBySideView view);

    static int changedRowCount(const QString& savedText, const QString& recoveredText);

    RecoveredEditsDiffSheet(const QString& savedText, const QString& recoveredText, const QString& filename,
                            bool isRemote, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QPushButton* doneButton() const { return m_done; }
    // The columns' place: the installed view or the plain columns; null when nothing differs.
    QWidget* columns() const { return m_columns; }
    QPlainTextEdit* savedColumn() const { return m_savedColumn; }
    QPlainTextEdit* recoveredColumn() const { return m_recoveredColumn; }
    QLabel* leftFooter() const { return m_leftFooter; }
    // Instead of the columns when the texts are the same.
    EditorMessageView* nothingToCompare() const { return m_nothing; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_done = nullptr;
    QWidget* m_columns = nullptr;
    QPlainTextEdit* m_savedColumn = nullptr;
    QPlainTextEdit* m_recoveredColumn = nullptr;
    QLabel* m_leftFooter = nullptr;
    EditorMessageView* m_nothing = nullptr;
};

// The question a newly opened document with different unsaved edits asks: where the edits came
// from, when, whether the source changed since, and that nothing was written. It ends only
// through its three deciding answers (no Cancel, Escape or window close), each of which clears
// the session's offer; "Restore My Edits" is the default.
class RecoveredDocumentSheet : public QDialog {
    Q_OBJECT

public:
    RecoveredDocumentSheet(EditorSession& session, EditorSession::RecoveryOffer offer, QWidget* parent = nullptr);

    const EditorSession::RecoveryOffer& offer() const { return m_offer; }
    bool sourceChanged() const;

    // The four rows: symbol name, title and value.
    struct Row {
        QString symbol;
        QString title;
        QString value;
    };
    QList<Row> rows() const;

    QLabel* titleLabel() const { return m_title; }
    QPushButton* viewEditsButton() const { return m_viewEdits; }
    QPushButton* discardButton() const { return m_discard; }
    QPushButton* keepSavedButton() const { return m_keepSaved; }
    QPushButton* restoreButton() const { return m_restore; }
    // The comparison while it is up; else null.
    RecoveredEditsDiffSheet* comparison() const { return m_comparison; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void viewEdits();
    void discardRecoveredEdits();
    void keepSavedVersion();
    void restoreMyEdits();
    void finish();

    QPointer<EditorSession> m_session;
    EditorSession::RecoveryOffer m_offer;
    QList<Row> m_rows;
    QLabel* m_title = nullptr;
    QPushButton* m_viewEdits = nullptr;
    QPushButton* m_discard = nullptr;
    QPushButton* m_keepSaved = nullptr;
    QPushButton* m_restore = nullptr;
    QPointer<RecoveredEditsDiffSheet> m_comparison;
    bool m_deciding = false;
};

// Shows a session's recovery offer as a window-modal sheet over `host` for as long as it is set.
class RecoveredDocumentPresenter : public QObject {
    Q_OBJECT

public:
    RecoveredDocumentPresenter(EditorSession& session, QWidget* host);
    ~RecoveredDocumentPresenter() override;

    RecoveredDocumentSheet* sheet() const { return m_sheet; }

private:
    void offerChanged();

    QPointer<EditorSession> m_session;
    QPointer<QWidget> m_host;
    QPointer<RecoveredDocumentSheet> m_sheet;
};
