// The wall model this tool is a front-end of (wall/): its names are the
// tool's own, as they were before the model moved out for other front-ends.
#pragma once

#include "wall/address.h"
#include "wall/outcome.h"
#include "wall/plan.h"
#include "wall/port_binding.h"
#include "wall/port_name.h"
#include "wall/step.h"
#include "wall/stop.h"
#include "wall/report.h"
#include "wall/line_session.h"
#include "wall/session_log.h"
#include "wall/text.h"
#include "wall/wall_file.h"

namespace corvant::cli {
using namespace corvant::wall;
}  // namespace corvant::cli
