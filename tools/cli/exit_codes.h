// The tool's exit status is the outcome of its run (wall/outcome.h).
#pragma once

#include "tools/cli/wall_model.h"
#include "wall/outcome.h"
