#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT turned into a signal on the GUI thread: the handler only writes a byte to
// a pipe, which a socket notifier reads. These quit without asking; drafts keep unsaved edits.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; one instance per process.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};
