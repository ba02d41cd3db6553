#pragma once

// Both diff views, for code that shows either.
#include "compare/ui/SideBySideDiffView.h"
#include "compare/ui/SingleColumnDiffView.h"
