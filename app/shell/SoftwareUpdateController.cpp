#include "shell/SoftwareUpdateController.h"

#include <QCoreApplication>

QString NullUpdater::unavailableReason() {
    return QStringLiteral(
        "Updates come from the system's package manager; checking for updates from Orvel is not available on this system.");
}

SoftwareUpdateController& SoftwareUpdateController::shared() {
    static SoftwareUpdateController* const controller = [] {
        auto* made = new SoftwareUpdateController(std::make_unique<NullUpdater>());
        if (auto* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *controller;
}

SoftwareUpdateController::SoftwareUpdateController(std::unique_ptr<Updater> updater, QObject* parent)
    : QObject(parent), updater_(std::move(updater)) {
    canCheck_ = updater_->canCheckForUpdates();
    // The value the change carries is not trusted: the updater is read again on this thread,
    // and only while this controller lives.
    connect(
        updater_.get(), &Updater::canCheckForUpdatesChanged, this,
        [this] { setCanCheck(updater_->canCheckForUpdates()); }, Qt::QueuedConnection);
}

void SoftwareUpdateController::startIfNeeded() {
    if (started_) return;
    started_ = true;
    updater_->start();
    setCanCheck(updater_->canCheckForUpdates());
}

void SoftwareUpdateController::checkForUpdates() {
    if (!canCheck_ || !updater_->canCheckForUpdates()) return;
    updater_->checkForUpdates();
}

void SoftwareUpdateController::setCanCheck(bool value) {
    if (value == canCheck_) return;
    canCheck_ = value;
    Q_EMIT canCheckChanged(value);
}

#include "moc_SoftwareUpdateController.cpp"
