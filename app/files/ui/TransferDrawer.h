#pragma once

#include "files/transfers/TransferJob.h"
#include "files/transfers/TransferShared.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class MiddleElidedLabel;
class Sparkline;
class TransferCenter;

// What failed in one job: a header with the counts, the kept details and how many more were
// not kept. A popup hung under the row's details button; reads the collector once.
class TransferFailurePopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 380;
    static constexpr int maxListHeight = 240;

    explicit TransferFailurePopover(const TransferFailures& collector, QWidget* parent = nullptr);

    // "1 item failed", "3 items failed", or "Copied 7 of 9 items; 2 failed".
    static QString headerText(qint64 count, qint64 succeeded);
    QString header() const;
    // The details shown, in stored order.
    int entryCount() const { return entries_; }
    // "and N more not shown", or empty when every failure is listed.
    QString moreText() const;
    QScrollArea* scrollArea() const { return scroll_; }

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* header_ = nullptr;
    QLabel* more_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    int entries_ = 0;
};

// One job of the drawer: state and type symbols, name, the folder's item line, a bar while it
// runs, the status text, cancel while it is queued or running, and what failed.
class TransferRow : public QWidget {
    Q_OBJECT
public:
    explicit TransferRow(TransferJob* job, QWidget* parent = nullptr);

    TransferJob* job() const { return job_; }
    static QString statusText(const TransferJob& job);
    // Only for a running folder job with a current item.
    static std::optional<QString> itemLine(const TransferJob& job);
    static bool hasFailureDetails(const TransferJob& job);
    // The state symbol's name.
    static QString stateSymbol(const TransferJob& job);
    // Where the failure popover of `popover` size goes for a details button at `anchor`, both
    // in global coordinates, on a screen of `screen` (none: no bounds).
    static QPoint popoverPosition(const QSize& popover, const QRect& anchor, const QRect& screen);

    QLabel* statusLabel() const { return status_; }
    MiddleElidedLabel* itemLabel() const { return item_; }
    QProgressBar* progressBar() const { return bar_; }
    QToolButton* cancelButton() const { return cancel_; }
    QToolButton* detailsButton() const { return details_; }
    bool isShowingDetails() const { return popover_ != nullptr; }
    TransferFailurePopover* popover() const { return popover_; }
    // The details button's action, and a click on the status text of a job with details.
    void showDetails();

Q_SIGNALS:
    void cancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<TransferJob> job_;
    QLabel* stateIcon_ = nullptr;
    QLabel* typeIcon_ = nullptr;
    QLabel* name_ = nullptr;
    MiddleElidedLabel* item_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QToolButton* cancel_ = nullptr;
    QToolButton* details_ = nullptr;
    QPointer<TransferFailurePopover> popover_;
};

// The band under the panels: "Transfers", the job count, the state summary, the rate chart
// and rate while something runs, "Clear", and one row per job in a list 168 high.
class TransferDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int listHeight = 168;

    explicit TransferDrawer(TransferCenter* transfers, QWidget* parent = nullptr);

    // "1 active · 2 queued · 1 failed": each state with jobs, in that order.
    static QString summaryText(const QList<TransferJob*>& jobs);

    QLabel* badge() const { return badge_; }
    QLabel* summary() const { return summary_; }
    Sparkline* sparkline() const { return sparkline_; }
    QLabel* rateLabel() const { return rate_; }
    QPushButton* clearButton() const { return clear_; }
    QScrollArea* list() const { return scroll_; }
    QList<TransferRow*> rows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncRows();
    void refreshHeader();

    QPointer<TransferCenter> transfers_;
    QLabel* badge_ = nullptr;
    QLabel* summary_ = nullptr;
    Sparkline* sparkline_ = nullptr;
    QLabel* rate_ = nullptr;
    QPushButton* clear_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsBox_ = nullptr;
    QHash<QUuid, TransferRow*> rows_;
};
