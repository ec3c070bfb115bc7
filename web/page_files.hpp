// The page's files (HTML, CSS, JavaScript from web/page/), compiled into the executable.
#pragma once

#include <cstddef>
#include <span>

namespace mirevolt {

struct PageFile {
    const char* name;  // the file name, e.g. "view.js"
    const unsigned char* bytes;
    std::size_t size;
};

extern const std::span<const PageFile> kPageFiles;

}  // namespace mirevolt
