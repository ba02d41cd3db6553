#pragma once

// The verbs of the control socket, as the orvel tool's help lists them: read from the app's verb
// catalogue, which is plain C++ so that the tool, which links no Qt, includes the same table.
#include "../../app/automation/control/VerbCatalogue.h"

namespace ControlVerbs {

inline constexpr auto socketVerbs = VerbCatalogue::namesOf<VerbCatalogue::Surface::socket>();

inline constexpr auto windowVerbs = VerbCatalogue::namesOf<VerbCatalogue::Surface::window>();

}  // namespace ControlVerbs
