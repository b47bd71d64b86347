#pragma once

// HKPPI lives with its options.
#include "core/settings/HKPPIOptions.h"
