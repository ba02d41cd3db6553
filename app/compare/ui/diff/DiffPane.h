#pragma once

// How the git and Subversion tabs show a unified diff text: a toolbar (one column or side by
// side, shared with every diff view through the "diffStyle" preference; "Full file" when the
// caller has the whole-file diff; a bar that steps through hunks and hands "Stage" and
// "Discard" to the caller) above the diff view.
#include "compare/diff/DiffModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class DefaultsSuite;
class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

// The hunk bar's buttons; they ask through DiffPane's stageHunkRequested and
// discardHunkRequested.
struct HunkActions {
    bool discard = true;  // false: no Discard button
    QString stageTitle = QStringLiteral("Stage");
};

class DiffPane : public QWidget {
    Q_OBJECT
public:
    explicit DiffPane(DefaultsSuite& suite, QWidget* parent = nullptr);

    // A new `resetID` makes the diff view anew; a new `diff` puts the bar back on the first hunk.
    void setContent(const QString& diff, const std::optional<QString>& resetID = std::nullopt,
                    const std::optional<HunkActions>& hunkActions = std::nullopt,
                    const std::optional<QString>& fullFileDiff = std::nullopt);

    QToolButton* unifiedButton() const { return m_unified; }
    QToolButton* sideBySideButton() const { return m_sideBySide; }
    QCheckBox* fullFileBox() const { return m_fullFile; }
    QWidget* hunkBar() const { return m_hunkBar; }
    QToolButton* previousHunkButton() const { return m_previous; }
    QToolButton* nextHunkButton() const { return m_next; }
    QLabel* hunkLabel() const { return m_hunkLabel; }
    QLabel* headerLabel() const { return m_header; }
    QPushButton* stageButton() const { return m_stage; }
    QPushButton* discardButton() const { return m_discard; }
    // The one-column or side-by-side view now shown.
    QWidget* diffView() const { return m_view; }
    DiffStyle style() const { return m_style; }
    QString shownText() const;

Q_SIGNALS:
    // The hunk's index in the diff shown.
    void stageHunkRequested(int hunk);
    void discardHunkRequested(int hunk);

private:
    void refresh();
    void rebuildView();
    void refreshHunkBar();
    void storeStyle(DiffStyle style);

    DefaultsSuite& m_suite;
    QString m_diff;
    std::optional<QString> m_resetID;
    std::optional<HunkActions> m_actions;
    std::optional<QString> m_fullFileDiff;
    bool m_hasContent = false;
    int m_currentHunk = 0;

    DiffStyle m_style = DiffStyle::Unified;
    QString m_viewIdentity;
    QString m_viewText;
    QPointer<QWidget> m_view;

    QToolButton* m_unified;
    QToolButton* m_sideBySide;
    QCheckBox* m_fullFile;
    QWidget* m_hunkBar;
    QToolButton* m_previous;
    QToolButton* m_next;
    QLabel* m_hunkLabel;
    QLabel* m_header;
    QPushButton* m_stage;
    QPushButton* m_discard;
    class QVBoxLayout* m_layout;
};
