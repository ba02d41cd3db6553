#pragma once

#include "library/records/ConnectionKind.h"
#include "widgets/ui/FormRows.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class ConnectionForm;
class QFormLayout;
class QLabel;
class QWidget;

// What a file or folder chooser of the editor asks for.
struct FileChoice {
    QString message;
    bool folders = false;
    bool showsHidden = false;
};
// The modal file dialog: one selection, accept button "Choose". Returns the chosen path, or none
// when the panel was cancelled.
std::optional<QString> chooseFile(QWidget* parent, const FileChoice& choice);

// One row of the kind's section, as data: the widgets are made from it.
struct KindRow {
    enum class Control {
        text,              // a FormTextRow bound to property
        hostPort,          // host and port fields
        credential,        // the credential picker's row
        tunnel,            // the SSH tunnel picker's row
        repositoryFolder,  // the repository folder row (edits path)
        databaseFile,      // path field and "Choose…" for a database file
        folder,            // path field and "Choose…" for a local folder
        note,              // a note in the secondary colour
        toggle,            // a switch bound to property
        advanced,          // the "Advanced…" link
        tlsPicker,         // "Encryption"
        tlsHelp,           // the help of the encryption mode
        certificate,       // a certificate path field and "Choose…"
        sqlServerAuthPicker,
        sqlServerAuthHelp,
        webdavSecurity,
        ftpSecurity,
        warning,  // an orange warning with the warning symbol
    };

    KindRow(QString label, Control control, const char* property = nullptr, QString placeholder = {},
            TechnicalInput input = TechnicalInput::freeText, QString text = {},
            std::function<bool(const ConnectionForm&)> when = {})
        : label(std::move(label)),
          control(control),
          property(property),
          placeholder(std::move(placeholder)),
          input(input),
          text(std::move(text)),
          when(std::move(when)) {}

    QString label;
    Control control = Control::text;
    const char* property = nullptr;
    QString placeholder;
    TechnicalInput input = TechnicalInput::freeText;
    // The note's or warning's text.
    QString text;
    // Shown only while this holds (always without one).
    // Strategy: a predicate over the form, given with the row in the kind's table.
    std::function<bool(const ConnectionForm&)> when;
};

namespace ConnectionKindFields {

// The section's rows for the form's kind in their order, conditions included.
QList<KindRow> rows(ConnectionKind kind);
// The rows shown for the form's current values.
QList<KindRow> visibleRows(const ConnectionForm& form);

// The advanced link's title.
QString advancedTitle(bool showAdvanced);

// A wrapping note in the system font at 11 points; an invalid colour is the secondary one.
QLabel* noteLabel(const QString& text, const QColor& color, QWidget* parent);
void setNoteColor(QLabel* note, const QColor& color);
// The note's colour as drawn.
QColor noteColor(const QLabel* note);

// Adds the rows to the form layout.
void addRows(QFormLayout* layout, ConnectionForm* form, const QList<KindRow>& rows, QWidget* parent);

// The choosers' actions: a cancelled panel changes nothing.
void chooseDatabaseFile(ConnectionForm* form, QWidget* parent);
void chooseFolder(ConnectionForm* form, QWidget* parent);

}  // namespace ConnectionKindFields
