// Whole scratch files for the fuzz targets that run commands in a folder of their own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/bytes.hpp"
#include "fuzz/fuzz_check.hpp"

namespace mirevolt::fuzz {

inline void write_bytes(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    require(file.good(), "can't write a scratch file");
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    require(file.good(), "can't read a scratch file");
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

}  // namespace mirevolt::fuzz
