#pragma once

#include "library/records/ConnectionKind.h"

#include <QAbstractButton>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class UIState;
class Workspace;

// Sends "EmptyStateClicked" with its Target (the sender normalises the stored kind names).
void sendEmptyStateClicked(const QString& target);

// A kind of connection offered on an empty workspace: its icon, title and caption in a
// 190 × 148 card; a click starts creating one (with the view's workspace preset).
class SuggestionCard : public QAbstractButton {
    Q_OBJECT
public:
    SuggestionCard(UIState* ui, ConnectionKind kind, const QString& title, const QString& caption, bool choosesDatabase,
                   std::optional<QUuid> workspaceID, QWidget* parent = nullptr);

    ConnectionKind kind() const { return kind_; }
    bool choosesDatabase() const { return choosesDatabase_; }
    bool isHovered() const { return isHovered_; }
    QSize sizeHint() const override { return QSize(190, 148); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void choose();

    UIState* ui_;
    ConnectionKind kind_;
    bool choosesDatabase_;
    std::optional<QUuid> workspaceID_;
    bool isHovered_ = false;
};

// The cards in one row when it fits the width, else in a centred grid of three columns.
class SuggestionCardGrid : public QWidget {
    Q_OBJECT
public:
    explicit SuggestionCardGrid(const QList<SuggestionCard*>& cards, QWidget* parent = nullptr);
    int columnCount() const { return columns_; }
    const QList<SuggestionCard*>& cards() const { return cards_; }
    // The width the single row needs.
    int rowWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(int columns);

    QList<SuggestionCard*> cards_;
    QGridLayout* grid_ = nullptr;
    int columns_ = 0;
};

// A library filter (All, Databases, Recent …) with no connection: why, and a button to add one.
class LibraryEmptyView : public QWidget {
    Q_OBJECT
public:
    LibraryEmptyView(UIState* ui, LibraryFilter filter, QWidget* parent = nullptr);

    static QString titleFor(LibraryFilter filter);
    static QString detailFor(LibraryFilter filter);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* addButton() const { return add_; }

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* add_ = nullptr;
};

// A workspace with no connection: what a workspace is for, cards for the common kinds, the
// samples when there are some, and a tip about tags.
class WorkspaceEmptyView : public QWidget {
    Q_OBJECT
public:
    // With `offersSamples` a button asks for the Samples workspace through showSamplesRequested.
    WorkspaceEmptyView(UIState* ui, Workspace* workspace, bool isStoreEmpty, bool offersSamples,
                       QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    SuggestionCardGrid* cards() const { return cards_; }
    // None without offersSamples.
    QPushButton* samplesButton() const { return samples_; }
    QLabel* samplesNote() const { return samplesNote_; }

Q_SIGNALS:
    void showSamplesRequested();

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    SuggestionCardGrid* cards_ = nullptr;
    QPushButton* samples_ = nullptr;
    QLabel* samplesNote_ = nullptr;
};
