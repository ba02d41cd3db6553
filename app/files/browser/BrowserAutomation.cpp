/*
 * Keeps the process-wide registry in a QPointer, so once the installed one is destroyed shared()
 * falls back to a default that is made once and never deleted.
 */
#include "files/browser/BrowserAutomation.h"

#include <QPointer>

namespace {

QPointer<BrowserAutomation>& installedAutomation() {
    static QPointer<BrowserAutomation> installed;
    return installed;
}

}  // namespace

BrowserAutomation& BrowserAutomation::shared() {
    static BrowserAutomation* const keepsNothing = new BrowserAutomation;
    BrowserAutomation* installed = installedAutomation().data();
    return installed ? *installed : *keepsNothing;
}

void BrowserAutomation::install(BrowserAutomation* automation) { installedAutomation() = automation; }

#include "moc_BrowserAutomation.cpp"
