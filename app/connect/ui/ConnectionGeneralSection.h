#pragma once

#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QList>
#include <QPair>
#include <QString>

class ConnectionForm;
class ConnectionIconRow;
class ModelContext;
class QFormLayout;
class QLabel;
class QWidget;

// The rows every kind shares (name with icon, type, workspace, tags, access) and the
// automation section of SSH and SFTP.
namespace ConnectionGeneralSection {

// The Type picker's groups, in order.
QList<QPair<QString, QList<ConnectionKind>>> kindGroups();
// The Type picker's label of a kind: its name, marked when this build cannot use it.
QString kindRowTitle(ConnectionKind kind);
QString accessNote(ConnectionAccessMode mode);
// The fixed text of the kinds without an access choice; empty for the others.
QString fixedAccessText(ConnectionKind kind);
bool hasAutomationSection(ConnectionKind kind);

// A section header: upper-case text at 10.5 points, semibold, secondary, 8 above.
QLabel* sectionHeader(const QString& text, QWidget* parent);

// Name, Type (new connections only), Workspace and Tags; returns the name row.
ConnectionIconRow* addStaticRows(QFormLayout* layout, ConnectionForm* form, ModelContext* context, QWidget* parent);
// The access picker with its note, or the kind's fixed text.
void addAccessRows(QFormLayout* layout, ConnectionForm* form, QWidget* parent);
// "AUTOMATION": the switch, its note and, for an edited connection with a live grant, the grant.
void addAutomationSection(QFormLayout* layout, ConnectionForm* form, QWidget* parent);

}  // namespace ConnectionGeneralSection
