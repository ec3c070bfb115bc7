#include "commands/update.hpp"

namespace mirevolt {

void update_pak(const std::string&, Console&) {}

}  // namespace mirevolt
