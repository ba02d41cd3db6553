#pragma once

#include <QtGlobal>

// For tests: how many decodes have started in this process.
quint64 imageDecodeCount();
