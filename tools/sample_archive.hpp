// The plan of the small sample archive that the repository ships in examples/.
#pragma once

#include "tools/pak_writer.hpp"

namespace mirevolt::pakwriter {

PakPlan sample_plan();

}  // namespace mirevolt::pakwriter
