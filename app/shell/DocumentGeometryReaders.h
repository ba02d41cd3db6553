#pragma once

#include "editor/document/GeometryReading.h"

// The database's spatial readers in the form the editor document asks for them: SpatiaLite blobs,
// MySQL geometry values and plain WKB.
GeometryReaders databaseGeometryReaders();

// Start-up: lets editor documents show spatial bytes as geometry.
void installDocumentGeometryReaders();
