#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class EditorViewBridge;
class FindBarButtonStyle;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

// The find and replace strip above the text. It keeps nothing of its own: the fields, options and
// rows follow the document's bridge and every button calls the bridge. It is shown while the
// bridge's find bar is visible.
class FindBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int fieldMaximumWidth = 320;
    static constexpr int iconButtonWidth = 32;

    explicit FindBar(std::shared_ptr<EditorViewBridge> bridge, QWidget* parent = nullptr);

    // "Replaced 1 match." or "Replaced n matches."; a Replace All that something else's edit of the
    // text stopped says so after it.
    static QString replaceAllSummary(qsizetype count, bool stopped = false);

    QLineEdit* findField() const { return m_findField; }
    QLabel* statusLabel() const { return m_status; }
    FindBarButtonStyle* previousButton() const { return m_previous; }
    FindBarButtonStyle* nextButton() const { return m_next; }
    FindBarButtonStyle* optionsButton() const { return m_options; }
    FindBarButtonStyle* replaceToggle() const { return m_replaceToggle; }
    FindBarButtonStyle* doneButton() const { return m_done; }
    QWidget* replaceRow() const { return m_replaceRow; }
    QLineEdit* replaceField() const { return m_replaceField; }
    FindBarButtonStyle* replaceButton() const { return m_replace; }
    FindBarButtonStyle* replaceAllButton() const { return m_replaceAll; }
    QAction* caseAction() const { return m_case; }
    QAction* wholeWordsAction() const { return m_wholeWords; }
    QAction* regularExpressionAction() const { return m_regularExpression; }

Q_SIGNALS:
    // The bar's own Replace All ran; the pane shows the summary in a banner.
    void replaceAllSummaryChanged(const QString& summary);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void focusFieldSoon();

    std::shared_ptr<EditorViewBridge> m_bridge;
    QLineEdit* m_findField = nullptr;
    QLabel* m_status = nullptr;
    FindBarButtonStyle* m_previous = nullptr;
    FindBarButtonStyle* m_next = nullptr;
    FindBarButtonStyle* m_options = nullptr;
    FindBarButtonStyle* m_replaceToggle = nullptr;
    FindBarButtonStyle* m_done = nullptr;
    QWidget* m_replaceRow = nullptr;
    QLineEdit* m_replaceField = nullptr;
    FindBarButtonStyle* m_replace = nullptr;
    FindBarButtonStyle* m_replaceAll = nullptr;
    QAction* m_case = nullptr;
    QAction* m_wholeWords = nullptr;
    QAction* m_regularExpression = nullptr;
    // The bar's own Replace All goes on (a long text's): its end gives the summary.
    bool m_summaryAwaited = false;
    bool m_shownOnce = false;
};
