#include "commands/extract.hpp"

namespace mirevolt {

void extract_all(const std::string&, Console&) {}

}  // namespace mirevolt
