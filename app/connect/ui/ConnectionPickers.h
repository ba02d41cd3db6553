#pragma once

#include "connect/ui/ConnectionKindFields.h"
#include "security/ui/CredentialPicker.h"

#include <QList>
#include <QString>

class ConnectionForm;
class Credential;
class SSHTunnel;
class QWidget;

// The rows that say where a connection points and how it signs in: host and port, repository
// folder, credential and jump host. The two pickers follow the library live and can create a
// new item through the sheets of EditorSheetFactories; the new item becomes the form's choice.
namespace ConnectionPickers {

// The row for one of the picker controls of ConnectionKindFields.
QWidget* makeRow(KindRow::Control control, ConnectionForm* form, QWidget* parent);

QWidget* hostPortRow(ConnectionForm* form, QWidget* parent);
QWidget* repositoryFolderRow(ConnectionForm* form, QWidget* parent);
QWidget* credentialRow(ConnectionForm* form, QWidget* parent);
QWidget* tunnelRow(ConnectionForm* form, QWidget* parent);

// The folder panel of a repository or working copy: the plain path, and the folder's name into
// an empty name. A cancelled panel changes nothing.
void chooseRepositoryFolder(ConnectionForm* form, QWidget* parent);

// An example host for the kind.
QString hostPlaceholder(ConnectionKind kind);
// The jump host as the picker lists it: its name, else its address.
QString tunnelTitle(const SSHTunnel& tunnel);
QList<CredentialPicker::Section> pickerSections(ConnectionKind kind, const QList<Credential*>& credentials);

// Opens the creation sheet, window-modal over `sheet`, while the form's isCreatingCredential or
// isCreatingTunnel is set; closing it clears the flag, and its save sets the form's choice.
void presentCreationSheets(ConnectionForm* form, QWidget* sheet);

}  // namespace ConnectionPickers
