#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

// "About Orvel": the name, the version with its build, and the maker's web address, which opens
// through the shared UrlOpener.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(const QString& makerURL, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QLabel* makerLabel() const { return maker_; }

private:
    QLabel* version_ = nullptr;
    QLabel* maker_ = nullptr;
};

// Owns the one About window of the process: made on first use, shown again after a close.
class AboutWindowController {
public:
    explicit AboutWindowController(QString makerURL);

    // Shows the window, brings it forward, and returns it.
    AboutWindow* showAboutWindow();
    AboutWindow* window() const { return window_.data(); }

private:
    QString makerURL_;
    QPointer<AboutWindow> window_;
};

// The process's controller, made on first use with the configured maker's address.
AboutWindowController& sharedAboutWindowController();
