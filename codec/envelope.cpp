#include "codec/envelope.hpp"
