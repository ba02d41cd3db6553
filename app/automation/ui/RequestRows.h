#pragma once

#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/TrustRequestCenter.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Plain text that wraps at word boundaries or anywhere inside a word, keeping its own line
// breaks, so a 10,000-character name from an agent never widens what holds it.
class WrappedText : public QWidget {
    Q_OBJECT
public:
    WrappedText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return text_; }
    QColor color() const { return color_; }
    // The lines as laid out at a width (the current one when none).
    QStringList lines(int width = -1) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

namespace RequestTexts {
// "build-bot via mcp · Dec 15, 2026 at 3:45 PM · workspace “Billing”", in the user's locale.
QString metaLine(const QString& requester, AgentSource source, const QDateTime& at, const QString& workspace);
// "The server's key is not trusted yet. Fingerprint: SHA256:…" (nothing after "Fingerprint: "
// when the fingerprint is no hex digest).
QString keyLine(const TrustChallenge& challenge);
// "Once, for the next use", else the end text with its first letter in upper case.
QString grantEnd(const TemporaryGrants::Grant& grant, const QDateTime& now);
QString statusWord(AutomationRequestCenter::Status status);
QString kindSymbol(AutomationRequestCenter::Kind kind);
bool isDeletion(AutomationRequestCenter::Kind kind);
}  // namespace RequestTexts

// A section of the requests list: its title, a divider, then its rows, each but the first below
// a divider indented past the icon column.
class RequestSection : public QWidget {
    Q_OBJECT
public:
    explicit RequestSection(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void addRow(QWidget* row);
    QList<QWidget*> rows() const { return rows_; }
    // The divider above the row at index i; none for the first.
    QWidget* dividerAbove(int i) const { return dividers_.value(i); }

private:
    QLabel* title_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QList<QWidget*> rows_;
    QList<QWidget*> dividers_;
};

// A waiting approval request: icon, title, who asked and when, the consequences, the agent's
// reason, and "Decline" with the approve control that fits its kind.
class PendingRequestRow : public QWidget {
    Q_OBJECT
public:
    explicit PendingRequestRow(const AutomationRequestCenter::Request& request, QWidget* parent = nullptr);

    const AutomationRequestCenter::Request& request() const { return request_; }
    WrappedText* titleText() const { return title_; }
    WrappedText* metaLabel() const { return meta_; }
    WrappedText* consequencesText() const { return consequences_; }
    // None for an empty reason.
    WrappedText* reasonText() const { return reason_; }
    QPushButton* declineButton() const { return decline_; }
    // "Delete" for a deletion, else the first span's button.
    QPushButton* approveButton() const { return approve_; }
    // The chevron with the further spans; none with fewer than two.
    QToolButton* moreButton() const { return more_; }
    QMenu* moreMenu() const;

Q_SIGNALS:
    // No span for a deletion.
    void approveAsked(std::optional<GrantSpan> span);
    void declineAsked();

private:
    AutomationRequestCenter::Request request_;
    WrappedText* title_ = nullptr;
    WrappedText* meta_ = nullptr;
    WrappedText* consequences_ = nullptr;
    WrappedText* reason_ = nullptr;
    QPushButton* decline_ = nullptr;
    QPushButton* approve_ = nullptr;
    QToolButton* more_ = nullptr;
};

// A waiting host-trust request: the connection, who asked and when, the key line, "Decline"
// and "Trust Always".
class TrustRequestRow : public QWidget {
    Q_OBJECT
public:
    explicit TrustRequestRow(const TrustRequestCenter::Request& request, QWidget* parent = nullptr);

    const TrustRequestCenter::Request& request() const { return request_; }
    WrappedText* titleText() const { return title_; }
    WrappedText* metaLabel() const { return meta_; }
    QLabel* keyLabel() const { return key_; }
    QPushButton* declineButton() const { return decline_; }
    QPushButton* trustButton() const { return trust_; }

Q_SIGNALS:
    void acceptAsked();
    void declineAsked();

private:
    TrustRequestCenter::Request request_;
    WrappedText* title_ = nullptr;
    WrappedText* meta_ = nullptr;
    QLabel* key_ = nullptr;
    QPushButton* decline_ = nullptr;
    QPushButton* trust_ = nullptr;
};

// A live grant: its label, when it ends, and "End Now".
class GrantRow : public QWidget {
    Q_OBJECT
public:
    GrantRow(const GrantTable::Entry& entry, const QDateTime& now, QWidget* parent = nullptr);

    const GrantTable::Entry& entry() const { return entry_; }
    WrappedText* labelText() const { return label_; }
    WrappedText* endLabel() const { return end_; }
    QPushButton* endButton() const { return endNow_; }

Q_SIGNALS:
    void endAsked();

private:
    GrantTable::Entry entry_;
    WrappedText* label_ = nullptr;
    WrappedText* end_ = nullptr;
    QPushButton* endNow_ = nullptr;
};

// An answered request: title, who asked and when it was answered, the outcome and its status.
class ResolvedRequestRow : public QWidget {
    Q_OBJECT
public:
    explicit ResolvedRequestRow(const AutomationRequestCenter::Request& request, QWidget* parent = nullptr);

    const AutomationRequestCenter::Request& request() const { return request_; }
    WrappedText* titleText() const { return title_; }
    WrappedText* metaLabel() const { return meta_; }
    // None for an empty outcome.
    WrappedText* outcomeText() const { return outcome_; }
    QLabel* statusBadge() const { return badge_; }

private:
    AutomationRequestCenter::Request request_;
    WrappedText* title_ = nullptr;
    WrappedText* meta_ = nullptr;
    WrappedText* outcome_ = nullptr;
    QLabel* badge_ = nullptr;
};
