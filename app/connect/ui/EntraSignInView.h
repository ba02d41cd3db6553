#pragma once

#include "connect/credentials/EntraAuth.h"

#include <QWidget>

class QPushButton;

// The sign-in panel's content: the browser step or the device code, with Cancel.
class EntraSignInView : public QWidget {
    Q_OBJECT
public:
    EntraSignInView(const EntraSignInStep& step, QWidget* parent = nullptr);

    const EntraSignInStep& step() const { return step_; }
    bool copied() const { return copied_; }
    // The host of the page the code is entered on (its full address when it has none).
    static QString pageName(const QUrl& page);

Q_SIGNALS:
    void cancelRequested();
    void openPageRequested(const QUrl& page);
    // Replaces the clipboard's content.
    void copyRequested(const QString& text);

private:
    void copyCodeAndOpenPage();

    EntraSignInStep step_;
    bool copied_ = false;
    QPushButton* copyButton_ = nullptr;
};
