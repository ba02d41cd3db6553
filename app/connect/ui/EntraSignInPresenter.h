#pragma once

#include "connect/credentials/EntraAuth.h"

#include <QDialog>
#include <QPointer>

#include "connect/ui/EntraSignInView.h"

// Shows at most one small floating panel for the running Microsoft Entra sign-in. Lives on the
// GUI thread. Closing the panel cancels the sign-in in the core; replacing or dismissing it
// does not.
class EntraSignInPresenter final : public EntraSignInPanel {
public:
    // The one the application registers. Every presenter opens pages with QDesktopServices,
    // writes the system clipboard and cancels with QXEntraCancelSignIn.
    static EntraSignInPresenter& shared();

    EntraSignInPresenter() = default;
    ~EntraSignInPresenter() override;

    void openBrowser(const QUrl& url) override;
    void present(const EntraSignInStep& step) override;
    void dismiss() override;

    QDialog* panel() const { return panel_; }
    EntraSignInView* view() const { return view_; }

private:
    QPointer<QDialog> panel_;
    QPointer<EntraSignInView> view_;
};
