#include "shell/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(quitSignalPipe[1], &byte, 1);
    errno = saved;
}

// The pipe first, then the handlers that write into it; once only until an instance ends.
bool catchSignals() {
    if (quitSignalPipe[0] >= 0) return true;
    if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}
}  // namespace

void QuitSignals::catchEarly() { (void)catchSignals(); }

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (!catchSignals()) return;
    // A byte already in the pipe makes it readable, so a signal taken early is heard too.
    notifier_ = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    ::close(quitSignalPipe[0]);
    ::close(quitSignalPipe[1]);
    quitSignalPipe[0] = quitSignalPipe[1] = -1;
}

void QuitSignals::drain() {
    unsigned char byte = 0;
    int last = 0;
    while (::read(quitSignalPipe[0], &byte, 1) == 1) last = byte;
    if (last) Q_EMIT terminationRequested(last);
}

#include "moc_QuitSignals.cpp"
