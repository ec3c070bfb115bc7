#include "codec/texture.hpp"
