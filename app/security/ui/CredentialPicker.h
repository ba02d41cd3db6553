#pragma once

#include "library/records/LibraryEnums.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class Credential;

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The control that chooses how a connection signs in: no credential, "Ask When Connecting"
// (where the host offers it) or one stored credential. Closed it is a button showing the
// choice; clicked it opens a popover with a search field, the credentials grouped by type and a
// "New Credential…" entry (left out without an action for it). It writes only the selection it
// is given and reads only the credentials of its sections (their id, label and identity, copied
// when the sections are set).
class CredentialPicker : public QPushButton {
    Q_OBJECT
public:
    struct Section {
        CredentialType type = CredentialType::usernamePassword;
        QList<Credential*> credentials;
    };

    struct Option {
        enum class Case { none, ask, credential };
        Case kind = Case::none;
        QUuid id;
        bool operator==(const Option&) const = default;
        static Option credential(const QUuid& id) { return {Case::credential, id}; }
    };
    struct Row {
        Option option;
        QString title;
        std::optional<QString> subtitle;
    };
    struct Group {
        std::optional<QString> title;
        QList<Row> rows;
    };

    using Selection = std::optional<QUuid>;

    // With `offersNewCredential` the list ends in "New Credential…", which reports
    // newCredentialRequested once the list has started to close.
    CredentialPicker(Selection selection, const QList<Section>& sections, bool allowsAskWhenConnecting,
                     const QUuid& askWhenConnectingTag, bool offersNewCredential, QWidget* parent = nullptr);
    ~CredentialPicker() override;

    Selection selection() const { return selection_; }
    // The host's binding changed: shows it, writes nothing back.
    void setSelection(const Selection& selection);
    void setSections(const QList<Section>& sections);
    void setAllowsAskWhenConnecting(bool allows);

    Option currentOption() const;
    QString buttonTitle() const;
    QList<Group> groups() const;
    QList<Row> visibleRows() const;

    bool isOpen() const { return popover_ != nullptr && isOpen_; }
    QString query() const { return query_; }
    void setQuery(const QString& query);
    std::optional<Option> highlighted() const { return highlighted_; }
    void togglePopover();
    void pick(const Option& option);
    // Return in the search field: picks the highlight, nothing without one.
    void pickHighlighted();
    void moveHighlight(int step);
    // The popover while it is open.
    QFrame* popover() const { return popover_; }
    QLineEdit* searchField() const { return search_; }

    static QString typeDisplayName(CredentialType type);
    static constexpr const char* missingTitle = "Missing credential";

Q_SIGNALS:
    void newCredentialRequested();
    // Written by a pick.
    void selectionChanged(const CredentialPicker::Selection& selection);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QUuid id;
        QString label;
        QString identity;
    };
    struct EntrySection {
        CredentialType type;
        QList<Entry> entries;
    };
    bool matchesQuery(const QStringList& texts) const;
    void keepHighlightVisible();
    void refreshTitle();
    void buildPopover();
    void fillList();
    void closePopover();

    Selection selection_;
    QList<EntrySection> sections_;
    bool allowsAsk_ = false;
    QUuid askTag_;
    bool offersNewCredential_ = false;
    bool isOpen_ = false;
    QString query_;
    std::optional<Option> highlighted_;
    QLabel* titleLabel_ = nullptr;
    QPointer<QFrame> popover_;
    QLineEdit* search_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QList<QPair<Option, QPushButton*>> rowButtons_;
};
