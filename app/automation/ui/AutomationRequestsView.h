#pragma once

#include "automation/ui/RequestRows.h"

#include <QDateTime>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class AutomationRequestCenter;
class LibraryHeader;
class ModelContext;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class TrustRequestCenter;

// The person's inbox for what automation may not do alone: the waiting host-trust and approval
// requests, the live time-limited grants (which can be ended early) and the answered history
// (which can be cleared). It holds nothing of its own: every showing reads the centers again.
class AutomationRequestsView : public QWidget {
    Q_OBJECT
public:
    // Grants are re-read this often, since nothing tells when one ends.
    static constexpr int tickMilliseconds = 30 * 1000;

    AutomationRequestsView(ModelContext* context, AutomationRequestCenter& requests, TrustRequestCenter& trust,
                           QWidget* parent = nullptr);

    LibraryHeader* header() const { return header_; }
    QPushButton* clearHistoryButton() const { return clearHistory_; }
    QWidget* currentContent() const;
    QWidget* emptyState() const { return empty_; }
    QScrollArea* list() const { return list_; }
    QList<RequestSection*> sections() const { return sections_; }
    RequestSection* section(const QString& title) const;
    QTimer* tickTimer() const { return tick_; }
    // "3 waiting for an answer · 2 answered".
    QString subtitle() const;

    // Opens "Clear the request history?"; its "Clear History" removes every answered request.
    void confirmClear();
    QMessageBox* confirmation() const { return confirmation_; }

    // Reads the centers and the live grants and lays the sections out again.
    void refresh();

private:
    QDateTime now() const;

    ModelContext* context_;
    AutomationRequestCenter& requests_;
    TrustRequestCenter& trust_;
    LibraryHeader* header_ = nullptr;
    QPushButton* clearHistory_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* sectionColumn_ = nullptr;
    QList<RequestSection*> sections_;
    QTimer* tick_ = nullptr;
    // Raised by "End Now": grants tell nobody when they change.
    int grantsGeneration_ = 0;
    QPointer<QMessageBox> confirmation_;
};
