#pragma once

#include "connect/EntraAuth.h"

#include <QWidget>

#include <functional>

class QPushButton;

// The sign-in panel's content: the browser step or the device code, with Cancel.
class EntraSignInView : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> cancel;
        std::function<void(const QUrl&)> openPage;
        std::function<void(const QString&)> copyText;  // replaces the clipboard's content
    };

    EntraSignInView(const EntraSignInStep& step, Actions actions, QWidget* parent = nullptr);

    const EntraSignInStep& step() const { return step_; }
    bool copied() const { return copied_; }
    // The host of the page the code is entered on (its full address when it has none).
    static QString pageName(const QUrl& page);

private:
    void copyCodeAndOpenPage();

    EntraSignInStep step_;
    Actions actions_;
    bool copied_ = false;
    QPushButton* copyButton_ = nullptr;
};
