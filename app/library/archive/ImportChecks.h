#pragma once

#include <QString>
#include <QStringList>

struct LibraryArchive;
namespace LibraryImporter {
class ImportGate;
}

// The checks an imported file's values pass before anything is added: the same rules the
// editors apply to what a person types (names without control or direction characters and of
// bounded length, ports 1-65535, colours from the palette or six hex digits, icon symbols named
// as the symbol catalogue names them). A value that fails is cleaned or falls back to its
// default; nothing in the file is taken verbatim that a person could not have typed. Pure
// values: any thread.
namespace ImportChecks {

// Mends the archive in place and says what was changed, one short phrase per kind of change
// ("2 names cleaned", "1 port reset to the default"); empty when nothing was. With a gate, every
// value its checks refuse (an address with a password as a host, say) is left unset and named.
QStringList mend(LibraryArchive& archive, const LibraryImporter::ImportGate* gate = nullptr);

// A symbol name of the catalogue's shape: lower-case letters and digits in dot-separated words,
// at most 100 characters. Anything else (a path, a URL, blanks) is no symbol.
bool isSymbolName(const QString& name);

}  // namespace ImportChecks
