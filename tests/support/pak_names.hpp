// What the tool tests take from the archive writer, and std::filesystem as `fs`.
#pragma once

#include <filesystem>

#include "tools/pak_writer.hpp"

namespace mirevolt::test {

namespace fs = std::filesystem;
using pakwriter::build_pak;
using pakwriter::envelope_around;
using pakwriter::envelope_of;
using pakwriter::gzip_member;
using pakwriter::PakPlan;
using pakwriter::plain_plan;
using pakwriter::PlanEntry;
using pakwriter::sample_bytes;
using pakwriter::texture_payload;
using pakwriter::to_bytes;

}  // namespace mirevolt::test
