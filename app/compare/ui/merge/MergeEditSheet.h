#pragma once

// The sheet in which one conflict's result is typed by hand: the sides read-only above, an
// editor that starts from the given lines, and buttons that reload it from a side. "Use This
// Result" hands back the editor's lines with the conflict's CR line ends put back.
#include "compare/merge/MergeDocument.h"

#include <QDialog>
#include <QStringList>

class NoteTextView;
class QLabel;
class QPushButton;

class MergeEditSheet : public QDialog {
    Q_OBJECT
public:
    // `number` counts from 1, `of` is the number of conflicts. Cancel and Escape report
    // cancelRequested, "Use This Result" reports useRequested; either then closes the sheet.
    MergeEditSheet(const MergeConflict& conflict, int number, int of, const QStringList& initial,
                   QWidget* parent = nullptr);

    // Fills the editor with the lines; their CRs are hidden when every line has one.
    void load(const QStringList& lines);
    // Hands the editor's lines to useRequested.
    void useResult();

    QString text() const { return m_text; }
    bool crlf() const { return m_crlf; }
    NoteTextView* editor() const { return m_editor; }
    QPushButton* button(const QString& title) const;
    // The shown text of a side ("Yours", "Base", "Theirs"), when it is there.
    QLabel* sideText(const QString& name) const;

    void reject() override;

Q_SIGNALS:
    void cancelRequested();
    void useRequested(const QStringList& lines);

private:
    QWidget* headerRow(int number, int of);
    QWidget* sidesRow();
    QWidget* side(const QString& name, const QString& label, const QStringList& lines);

    MergeConflict m_conflict;
    QString m_text;
    bool m_crlf = false;
    NoteTextView* m_editor = nullptr;
};
