#pragma once

#include "session/VantiroService.h"

// Gives each part the caller left empty the process's real one.
void fillProcessParts(VantiroService::Parts& parts);
