#pragma once

#include "database/spatial/Geometry.h"

#include <QString>

// The coordinate count of a geometry (ring coordinates plus points) grouped as the current
// locale groups numbers: "1 point", "12,345 points".
QString pointSummary(const Geometry& geometry);
