// How a library's codes.h turns its rows of codes.def into constants.
#pragma once

// Defined before the include: diagnostic.h itself reads the table.
#define QUARN_DEFINE_CODE(name, text) inline constexpr ::quarn::diag::Code name{text};

#include "quarn_diag/diagnostic.h"
