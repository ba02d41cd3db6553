#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT turned into a signal on the GUI thread: the handler only writes a byte to
// a pipe, which a socket notifier reads. These quit without asking; drafts keep unsaved edits.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers (unless catchEarly did); one instance per process.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Installs the handlers before there is an application to hear of the signals: the start
    // holds the library's lock from then on, and a signal must not end it on the spot. What comes
    // meanwhile waits in the pipe for the instance made later.
    static void catchEarly();

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void drain();
    QSocketNotifier* notifier_ = nullptr;
};
