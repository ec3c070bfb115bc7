# libspng (PNG files) and libsquish (DXT blocks). libspng is the system's library, or a static
# library compiled here from its Debian source package in MIREVOLT_SPNG_SOURCE where the system
# has none (the MinGW-w64 build; scripts/install-deps.sh windows fetches it). libsquish is
# always a static library compiled here from its Debian source package in
# MIREVOLT_SQUISH_SOURCE (build/deps/libsquish, which every scripts/install-deps.sh fetches),
# with its SSE2 code: Debian's own library is built without it, and its cluster fit runs about
# three times as slow. Gives mirevolt::spng and mirevolt::squish.
set(MIREVOLT_SPNG_SOURCE "" CACHE PATH "libspng's source, to build it as a static library")
set(MIREVOLT_SQUISH_SOURCE ${PROJECT_SOURCE_DIR}/build/deps/libsquish
    CACHE PATH "libsquish's source, built here as a static library")
# A build folder configured when the system's libsquish was used holds an empty path.
if(NOT MIREVOLT_SQUISH_SOURCE)
    set_property(CACHE MIREVOLT_SQUISH_SOURCE PROPERTY VALUE ${PROJECT_SOURCE_DIR}/build/deps/libsquish)
endif()

if(MIREVOLT_SPNG_SOURCE)
    if(NOT EXISTS ${MIREVOLT_SPNG_SOURCE}/spng/spng.c)
        message(FATAL_ERROR "No libspng source in ${MIREVOLT_SPNG_SOURCE}: "
                            "run scripts/install-deps.sh windows")
    endif()
    enable_language(C)
    add_library(mirevolt_spng STATIC ${MIREVOLT_SPNG_SOURCE}/spng/spng.c)
    target_include_directories(mirevolt_spng SYSTEM PUBLIC ${MIREVOLT_SPNG_SOURCE}/spng)
    # A static library: no DLL import or export markers.
    target_compile_definitions(mirevolt_spng PUBLIC SPNG_STATIC)
    target_link_libraries(mirevolt_spng PUBLIC ZLIB::ZLIB)
    # Not the project's code: none of its warnings.
    target_compile_options(mirevolt_spng PRIVATE -w)
    add_library(mirevolt::spng ALIAS mirevolt_spng)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
    add_library(mirevolt::spng ALIAS PkgConfig::SPNG)
endif()

if(NOT EXISTS ${MIREVOLT_SQUISH_SOURCE}/squish.h)
    message(FATAL_ERROR "No libsquish source in ${MIREVOLT_SQUISH_SOURCE}: "
                        "run scripts/install-deps.sh build")
endif()
set(dir ${MIREVOLT_SQUISH_SOURCE})
add_library(mirevolt_squish STATIC ${dir}/alpha.cpp ${dir}/clusterfit.cpp ${dir}/colourblock.cpp
    ${dir}/colourfit.cpp ${dir}/colourset.cpp ${dir}/maths.cpp ${dir}/rangefit.cpp
    ${dir}/singlecolourfit.cpp ${dir}/squish.cpp)
target_include_directories(mirevolt_squish SYSTEM PUBLIC ${dir})
# Every x86-64 processor has SSE2; elsewhere the library's plain code is built.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_compile_definitions(mirevolt_squish PRIVATE SQUISH_USE_SSE=2)
    target_compile_options(mirevolt_squish PRIVATE -msse2)
endif()
# Not the project's code: none of its warnings.
target_compile_options(mirevolt_squish PRIVATE -w)
add_library(mirevolt::squish ALIAS mirevolt_squish)
