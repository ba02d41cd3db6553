#pragma once

#include "workspace/ScanState.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

// The modal sheet in which one scan of a new workspace's project folder runs and its findings
// are chosen: progress and Stop, the findings by kind with a tick each, the on-device review
// card when the model is available, and Add, Skip or Done. Everything it shows is read from its
// ScanState.
class WorkspaceScanSheet : public QDialog {
    Q_OBJECT

public:
    WorkspaceScanSheet(Workspace* workspace, const QString& root, ModelContext* context, QWidget* parent = nullptr,
                       std::shared_ptr<OnDeviceModel> model = {});

    ScanState* state() const { return state_; }
    QLabel* headerSentence() const { return sentence_; }
    QLabel* note() const { return note_; }
    QLabel* footerText() const { return footerText_; }
    QLabel* errorText() const { return error_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* addButton() const { return add_; }
    QWidget* findingList() const { return list_; }

Q_SIGNALS:
    // Every way out: Skip, Done, or after Add; emitted before the sheet closes.
    void scanFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void refresh();
    void rebuildList();
    void onFinished(const QString& notice);

    ScanState* state_ = nullptr;
    QLabel* sentence_ = nullptr;
    QLabel* note_ = nullptr;
    QStackedWidget* middle_ = nullptr;
    QLabel* scanning_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* folder_ = nullptr;
    QLabel* stopping_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* cardTitle_ = nullptr;
    QLabel* cardText_ = nullptr;
    QPushButton* review_ = nullptr;
    QStackedWidget* resultsBody_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QLabel* footerText_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* add_ = nullptr;
    bool closing_ = false;
};
