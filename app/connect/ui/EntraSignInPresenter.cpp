#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/EntraSignInPresenterTesting.h"

#include "connect/ui/EntraSignInView.h"
#include "qx.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {

std::optional<EntraSignInPresenterTesting::Services>& installedServices() {
    static std::optional<EntraSignInPresenterTesting::Services> services;
    return services;
}

void openPage(const QUrl& url) {
    if (const auto& services = installedServices()) {
        if (services->opener) services->opener(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void copyText(const QString& text) {
    if (const auto& services = installedServices()) {
        if (services->clipboard) services->clipboard(text);
        return;
    }
    QClipboard* board = QGuiApplication::clipboard();
    board->clear();
    board->setText(text);
}

void cancelSignIn() {
    if (const auto& services = installedServices()) {
        if (services->cancel) services->cancel();
        return;
    }
    QXEntraCancelSignIn();
}

}  // namespace

namespace EntraSignInPresenterTesting {
void setServices(std::optional<Services> services) { installedServices() = std::move(services); }
}  // namespace EntraSignInPresenterTesting

EntraSignInPresenter& EntraSignInPresenter::shared() {
    // Kept for the life of the process: it must not outlive the application object's widgets
    // in a static destructor.
    static EntraSignInPresenter* presenter = new EntraSignInPresenter();
    return *presenter;
}

EntraSignInPresenter::~EntraSignInPresenter() {
    if (EntraAuth::panel() == this) EntraAuth::setPanel(nullptr);
    dismiss();
}

void EntraSignInPresenter::openBrowser(const QUrl& url) {
    // Pages come from the identity service's answer: only https ones are opened.
    if (EntraAuth::isShowablePage(url)) openPage(url);
}

void EntraSignInPresenter::present(const EntraSignInStep& step) {
    if (step.kind == EntraSignInStep::Kind::browser && !EntraAuth::isShowablePage(step.url)) return;
    dismiss();

    auto* dialog =
        new QDialog(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("entraSignInPanel"));
    dialog->setWindowTitle(QStringLiteral("Sign in to Microsoft"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new EntraSignInView(step, dialog);
    QObject::connect(view, &EntraSignInView::cancelRequested, view, [] { cancelSignIn(); });
    QObject::connect(view, &EntraSignInView::openPageRequested, view, [this](const QUrl& url) { openBrowser(url); });
    QObject::connect(view, &EntraSignInView::copyRequested, view, [](const QString& text) { copyText(text); });
    layout->addWidget(view);
    dialog->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = dialog->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dialog->move(frame.topLeft());
    }
    // The person closing the panel cancels the sign-in; a panel the presenter removed first
    // is no longer its own and cancels nothing.
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog](int) {
        if (panel_ != dialog) return;
        panel_ = nullptr;
        view_ = nullptr;
        cancelSignIn();
    });
    panel_ = dialog;
    view_ = view;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void EntraSignInPresenter::dismiss() {
    QPointer<QDialog> shown = panel_;
    panel_ = nullptr;
    view_ = nullptr;
    if (!shown) return;
    QObject::disconnect(shown, &QDialog::finished, nullptr, nullptr);
    shown->close();
}
