#pragma once

#include <QUrl>

#include <memory>

// Hands a link to the desktop's default handler (browser, mail program). Callers decide which
// links may go; this only opens. Tests install their own to see what would have opened.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // False when the desktop had no handler for it.
    virtual bool open(const QUrl& url);

    // The process-wide opener (the desktop's until another is installed).
    static std::shared_ptr<UrlOpener> shared();
    static void install(std::shared_ptr<UrlOpener> opener);
};
