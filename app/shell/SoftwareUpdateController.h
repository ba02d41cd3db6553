#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The software updater the controller drives: whether a check can start now, starting it, and
// the person's check. Raise canCheckForUpdatesChanged from any thread when that changes.
class Updater : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged();
};

// This system's updater: there is none in the program, the package manager updates it, so a
// check can never start and nothing is ever downloaded or run.
class NullUpdater final : public Updater {
    Q_OBJECT
public:
    using Updater::Updater;
    void start() override {}
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}

    static QString unavailableReason();
};

// Owns the updater, keeps it stopped until startIfNeeded (after the welcome was seen) and
// republishes whether a check can start, so "Check for Updates…" is enabled only then. Main
// thread only; the updater's change signal may come from anywhere and is read again here.
class SoftwareUpdateController : public QObject {
    Q_OBJECT
public:
    // Over the null updater, made on first use.
    static SoftwareUpdateController& shared();
    explicit SoftwareUpdateController(std::unique_ptr<Updater> updater, QObject* parent = nullptr);

    bool canCheck() const { return canCheck_; }
    bool started() const { return started_; }
    Updater& updater() const { return *updater_; }

    // Starts the updater once per controller.
    void startIfNeeded();
    // The person's check; nothing while a check cannot start.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckChanged(bool canCheck);

private:
    void setCanCheck(bool value);

    std::unique_ptr<Updater> updater_;
    bool canCheck_ = true;
    bool started_ = false;
};
