// The kinds that make a patch an instrument (sample, sfz, sf2), for the kind table.
#pragma once

#include <vector>

#include "cli/kinds.h"

namespace cli {

void AddInstrumentKinds(std::vector<OutputKind>& kinds);

}  // namespace cli
