#pragma once

#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QList>

// Where a kind's data lives: a server named by its host, files on this machine, or a cloud
// service reached at its endpoint.
enum class KindReach { host, localFiles, cloudService };

struct KindColor {
    float red, green, blue;
};

// What is fixed for a connection kind, in one record per kind. A caller that needs a per-kind
// fact reads it here instead of keeping a switch of its own.
struct KindFacts {
    ConnectionKind kind;
    // The stored case name.
    const char* stored;
    const char* displayName;
    const char* symbol;
    KindColor color;
    // 0: the kind has no default port.
    int port = 0;
    KindGroup group;

    // The credential picker's preferred types, first first; the other types follow them.
    QList<CredentialType> credentialTypes = {};
    // The credential picker offers "Ask When Connecting".
    bool asksWhenConnecting = false;
    // Cannot sign in without a credential. SQL Server decides by its sign-in mode instead.
    bool needsCredential = false;
    // A database server reached at a host and port.
    bool serverDatabase = false;
    // A new connection takes the TLS mode that suits its host.
    bool takesTLSMode = false;
    // Why the access mode is always read-write; none where the person chooses it.
    const char* fixedAccessNote = nullptr;

    // The connection editor's host row label and placeholder, and its sample name.
    const char* hostLabel = "Host";
    const char* hostPlaceholder = "db-primary.internal";
    const char* exampleName = "";
    // The URL schemes that name this kind, separated by spaces ("" for none): an address pasted
    // into the host row is split only when its scheme is one of these or names no kind at all.
    const char* urlSchemes = "";
    // The sidebar row's detail is cut in the middle, where a path's two ends say most.
    bool elidesInMiddle = false;

    // The session monitor's surface and where analytics places the kind.
    const char* surface = "database";
    KindReach reach = KindReach::host;
};

const KindFacts& kindFacts(ConnectionKind kind);
