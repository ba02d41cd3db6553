#pragma once

// For tests: each alignment run calls the gate on its worker first, so a test can hold one back.
#include "compare/diff/DiffModel.h"

#include <functional>

void setFileComparisonAlignGateForTesting(std::function<void(const DiffOptions&)> gate);
