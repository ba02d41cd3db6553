#include "connect/ui/ModalTimeout.h"

#include "connect/ssh/AskedLogin.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

void stopModalIfShowing(QDialog* dialog) {
    if (dialog && QApplication::activeModalWidget() == dialog) dialog->done(AskedLogin::timedOutResponse);
}

void scheduleModalStop(QDialog* dialog, std::chrono::milliseconds limit) {
    QPointer<QDialog> guarded(dialog);
    QTimer::singleShot(limit, dialog, [guarded] { stopModalIfShowing(guarded.data()); });
}
