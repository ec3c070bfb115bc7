# libspng (PNG files) and libsquish (DXT blocks): the system's libraries, or static libraries
# compiled here from their Debian source packages in MIREVOLT_SPNG_SOURCE and
# MIREVOLT_SQUISH_SOURCE where the system has none (the MinGW-w64 build);
# scripts/install-deps.sh windows fetches those sources. Gives mirevolt::spng and
# mirevolt::squish.
set(MIREVOLT_SPNG_SOURCE "" CACHE PATH "libspng's source, to build it as a static library")
set(MIREVOLT_SQUISH_SOURCE "" CACHE PATH "libsquish's source, to build it as a static library")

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

if(MIREVOLT_SQUISH_SOURCE)
    if(NOT EXISTS ${MIREVOLT_SQUISH_SOURCE}/squish.h)
        message(FATAL_ERROR "No libsquish source in ${MIREVOLT_SQUISH_SOURCE}: "
                            "run scripts/install-deps.sh windows")
    endif()
    set(dir ${MIREVOLT_SQUISH_SOURCE})
    add_library(mirevolt_squish STATIC ${dir}/alpha.cpp ${dir}/clusterfit.cpp
        ${dir}/colourblock.cpp ${dir}/colourfit.cpp ${dir}/colourset.cpp ${dir}/maths.cpp
        ${dir}/rangefit.cpp ${dir}/singlecolourfit.cpp ${dir}/squish.cpp)
    target_include_directories(mirevolt_squish SYSTEM PUBLIC ${dir})
    # Every x86-64 processor has SSE2; the library's own build turns it on the same way.
    target_compile_definitions(mirevolt_squish PRIVATE SQUISH_USE_SSE=2)
    target_compile_options(mirevolt_squish PRIVATE -w -msse2)
    add_library(mirevolt::squish ALIAS mirevolt_squish)
else()
    # Debian's libsquish.pc has an empty prefix, so its include path is "/include": the header
    # and the library are looked up directly instead.
    find_path(MIREVOLT_SQUISH_INCLUDE squish.h REQUIRED)
    find_library(MIREVOLT_SQUISH_LIBRARY squish REQUIRED)
    add_library(mirevolt_squish INTERFACE)
    target_include_directories(mirevolt_squish SYSTEM INTERFACE ${MIREVOLT_SQUISH_INCLUDE})
    target_link_libraries(mirevolt_squish INTERFACE ${MIREVOLT_SQUISH_LIBRARY})
    add_library(mirevolt::squish ALIAS mirevolt_squish)
endif()
