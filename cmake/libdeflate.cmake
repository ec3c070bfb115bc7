# libdeflate, which encodes and decodes the envelopes: the system's library, found with
# pkg-config, or a static library compiled here from its source in MIREVOLT_LIBDEFLATE_SOURCE,
# where the system has none (the MinGW-w64 build) or where the fuzzer should see its branches
# (fuzz/run.sh); scripts/install-deps.sh windows (or fuzz) fetches that source. Gives
# mirevolt::libdeflate.
set(MIREVOLT_LIBDEFLATE_SOURCE "" CACHE PATH "libdeflate's source, to build it as a static library")

if(MIREVOLT_LIBDEFLATE_SOURCE)
    if(NOT EXISTS ${MIREVOLT_LIBDEFLATE_SOURCE}/libdeflate.h)
        message(FATAL_ERROR "No libdeflate source in ${MIREVOLT_LIBDEFLATE_SOURCE}: "
                            "run scripts/install-deps.sh windows")
    endif()
    enable_language(C)
    # Only what the tool uses: raw deflate both ways, the gzip reader, the zlib writer (PNG
    # pictures), CRC-32 and Adler-32.
    set(dir ${MIREVOLT_LIBDEFLATE_SOURCE}/lib)
    add_library(mirevolt_libdeflate STATIC ${dir}/deflate_compress.c ${dir}/deflate_decompress.c
        ${dir}/gzip_decompress.c ${dir}/zlib_compress.c ${dir}/crc32.c ${dir}/adler32.c
        ${dir}/utils.c ${dir}/x86/cpu_features.c)
    target_include_directories(mirevolt_libdeflate SYSTEM PUBLIC ${MIREVOLT_LIBDEFLATE_SOURCE})
    # Not the project's code: none of its warnings.
    target_compile_options(mirevolt_libdeflate PRIVATE -w)
    set_target_properties(mirevolt_libdeflate PROPERTIES C_STANDARD 99)
    add_library(mirevolt::libdeflate ALIAS mirevolt_libdeflate)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
    add_library(mirevolt::libdeflate ALIAS PkgConfig::LIBDEFLATE)
endif()
