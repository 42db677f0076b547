#pragma once

// The fuzzing seed generator includes this name from tests/; the builders
// live in the test-support library.
#include "support/fixture_bytes.h"
