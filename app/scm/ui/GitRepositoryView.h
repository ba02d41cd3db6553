#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class GitChangesDiffPane;
class GitHeaderBar;
class QDialog;
class GitChangesList;
class GitHistoryView;
class GitTabModel;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class ElidedLabel;

// The view of one git tab: a header over an error banner (history mode) and the content the
// model's state calls for: "Opening repository…", "Reading the working tree…", "Not a Git
// repository", or a split with the changes or the history side. It keeps no state of its own
// beyond what the shared settings hold; everything else is the tab model's.
class GitRepositoryView : public QWidget {
    Q_OBJECT
public:
    enum class Content { opening, reading, notRepository, changes, history };

    explicit GitRepositoryView(GitTabModel* model, QWidget* parent = nullptr);

    GitTabModel* model() const { return m_model; }
    Content content() const;

    QWidget* header() const;
    GitHeaderBar* headerBar() const { return m_header; }
    QWidget* banner() const { return m_banner; }
    ElidedLabel* bannerText() const { return m_bannerText; }
    QToolButton* bannerClose() const { return m_bannerClose; }
    QLabel* notRepositoryExplanation() const { return m_explanation; }
    QPushButton* showHistoryButton() const { return m_showHistory; }
    QSplitter* changesSplit() const { return m_changesSplit; }
    GitChangesList* changesList() const { return m_list; }
    GitChangesDiffPane* diffPane() const { return m_diffPane; }
    // The more-actions menu of the header, built afresh each time it opens; null until then.
    QToolButton* moreActionsButton() const;
    QMenu* moreActionsMenu() const;
    GitHistoryView* historyView() const { return m_historySplit; }
    // The discard question while it is open.
    QMessageBox* discardQuestion() const { return m_discardBox; }
    // The branch-deletion questions while they are open.
    QMessageBox* deleteBranchQuestion() const { return m_deleteBox; }
    QMessageBox* forceDeleteBranchQuestion() const { return m_forceDeleteBox; }

    // The sheets the model's flags call for; each is shown while its flag holds, and closing it
    // in any way writes the flag back. The credentials and new-branch forms come with the header.
    enum class Sheet { credentials, newBranch, fileHistory, blame, tags };
    static constexpr int sheetCount = 5;
    QDialog* sheet(Sheet which) const { return m_sheets[int(which)]; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void presentDiscard();
    void presentSheet(Sheet which);
    void presentDeleteBranch(bool force);

    GitTabModel* m_model;
    bool m_opened = false;
    GitHeaderBar* m_header = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_bannerLine = nullptr;
    ElidedLabel* m_bannerText = nullptr;
    QToolButton* m_bannerClose = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_opening = nullptr;
    QWidget* m_reading = nullptr;
    QWidget* m_notRepo = nullptr;
    QLabel* m_explanation = nullptr;
    QPushButton* m_showHistory = nullptr;
    QSplitter* m_changesSplit = nullptr;
    GitHistoryView* m_historySplit = nullptr;
    GitChangesList* m_list = nullptr;
    GitChangesDiffPane* m_diffPane = nullptr;
    QPointer<QMessageBox> m_discardBox;
    QPointer<QMessageBox> m_deleteBox;
    QPointer<QMessageBox> m_forceDeleteBox;
    QPointer<QDialog> m_sheets[sheetCount];
};
