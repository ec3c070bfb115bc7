// Whole scratch files for the fuzz targets that run commands in a folder of their own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "base/bytes.hpp"
#include "fuzz/fuzz_check.hpp"

namespace mirevolt::fuzz {

// A folder of its own under the system's temporary folder, removed with all it holds when the
// fuzz run ends (the working directory moved out of it first).
struct ScratchFolder {
    std::filesystem::path root;

    explicit ScratchFolder(const std::string& prefix) {
        std::random_device random;
        do {
            root = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        } while (!std::filesystem::create_directory(root));
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::current_path(root.parent_path(), ignored);
        std::filesystem::remove_all(root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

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
