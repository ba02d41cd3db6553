#pragma once

#include <QList>
#include <QWidget>

struct ClientApproval;
struct PendingClientApproval;
class QLabel;
class QVBoxLayout;
class ServerPane;

// "Programs Allowed to Use Orvel": the programs waiting for an answer, then the saved answers,
// each with its switch and a forget button, or the empty text. It keeps no list of its own: the
// gate's operations change the lists and the pane's reload shows them.
class AllowedProgramsSection : public QWidget {
    Q_OBJECT
public:
    static inline const QString emptyText = QStringLiteral(
        "No program has asked yet. When one connects, Orvel asks whether to allow it and remembers the answer here.");

    explicit AllowedProgramsSection(ServerPane& pane, QWidget* parent = nullptr);

    // One widget per row, the waiting ones first; their object names are "pending" and "saved".
    QList<QWidget*> rows() const { return rows_; }
    QLabel* empty() const { return empty_; }

private:
    void rebuild();
    QWidget* pendingRow(const PendingClientApproval& entry);
    QWidget* savedRow(const ClientApproval& entry);

    ServerPane& pane_;
    QVBoxLayout* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QList<QWidget*> rows_;
};
