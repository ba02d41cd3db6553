#pragma once

#include "security/TrustChallenge.h"

#include <QDialog>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QCloseEvent;
class QShowEvent;
class QPushButton;

// A challenge as a presenter raises it: a fresh id per prompt, so the same server and challenge
// raised again still makes a new sheet.
struct TrustChallengeItem {
    QUuid id;
    TrustChallenge challenge;

    static TrustChallengeItem make(const TrustChallenge& challenge) { return {QUuid::createUuid(), challenge}; }
};

// The prompt that puts an unknown or changed host key or certificate before the person: what
// identifies the server, its fingerprint (and the one trusted before, for a change), and
// Cancel, optionally Trust Once, and permanent trust. It decides nothing: each button runs the
// presenter's action once and ends the prompt.
//
// For a new identity Return trusts for good and Escape cancels; for a changed one Return
// cancels and no key trusts. A request filed by automation (requester present) offers no Trust
// Once and cannot be closed by the window manager, only by its buttons or Escape.
class TrustSheet : public QDialog {
    Q_OBJECT

public:
    // The answer is reported once, after the sheet closed: trustOnceRequested,
    // trustAlwaysRequested or cancelRequested.
    TrustSheet(const TrustChallenge& challenge, const std::optional<QString>& requester, bool showsTrustOnce,
               QWidget* parent = nullptr);

    static constexpr int sheetWidth = 480;

    QString title() const;
    QString message() const;
    // The "Requested by ..." paragraph; empty without a requester.
    QString requesterText() const;
    // (label, value) of each detail row, in order.
    QList<QPair<QString, QString>> detailRows() const;

    QPushButton* cancelButton() const { return cancel_; }
    // None when Trust Once is not offered.
    QPushButton* trustOnceButton() const { return trustOnce_; }
    QPushButton* trustButton() const { return trust_; }

    // The grouped form of a fingerprint: upper-cased as it is, cut into blank-separated groups
    // of four from the start.
    static QString groupedFingerprintHex(const QString& text);
    // The fingerprint as the sheet shows it: for an SSH key the display form, or the grouped
    // form when it is not a fingerprint; for a certificate always the grouped form.
    static QString formattedFingerprint(const QString& text, TrustSubject kind);

    static QString titleFor(const TrustChallenge& challenge);
    static QString messageFor(const TrustChallenge& challenge);
    static QString requesterParagraph(const QString& requester);

public Q_SLOTS:
    // Escape: Cancel.
    void reject() override;

Q_SIGNALS:
    void trustOnceRequested();
    void trustAlwaysRequested();
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void answer(void (TrustSheet::*signal)(), int result);
    void fitHeight();

    TrustChallenge challenge_;
    bool fromAutomation_ = false;
    bool answered_ = false;
    QPushButton* cancel_ = nullptr;
    QPushButton* trustOnce_ = nullptr;
    QPushButton* trust_ = nullptr;
    QString requesterText_;
    QList<QPair<QString, QString>> rows_;
};
