#pragma once

// Both diff views, for code that shows either.
#include "compare/ui/diff/SideBySideDiffView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"
