#pragma once

#include "library/records/WorkspaceNote.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// 256 KB of UTF-8: a note's body may grow past it, but agents no longer add to it.
inline constexpr qint64 noteSizeLimit = 262'144;
// Counts the UTF-8 bytes of the whole body each time.
bool isOverSizeLimit(const QString& body);

// The editor of one synced note: its title above its plain-text body, written straight into the
// record, with a warning once the body is over the size limit. Hosts make one per shown note;
// saving the store is theirs.
class NoteEditorPane : public QWidget {
    Q_OBJECT
public:
    explicit NoteEditorPane(WorkspaceNote* note, QWidget* parent = nullptr);

    WorkspaceNote* note() const { return note_; }
    QLineEdit* titleField() const { return title_; }
    QPlainTextEdit* textView() const { return body_; }
    // The size warning; hidden while the body is within the limit.
    QLabel* sizeWarning() const { return warning_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showTitle();
    void showBody();
    void updateWarning();
    void stamp();

    QPointer<WorkspaceNote> note_;
    QLineEdit* title_ = nullptr;
    QPlainTextEdit* body_ = nullptr;
    QWidget* warningDivider_ = nullptr;
    QLabel* warning_ = nullptr;
    bool shown_ = false;
};
