# Cross build of a 64-bit Windows mirevolt.exe with Debian's MinGW-w64 packages
# (g++-mingw-w64-x86-64, libz-mingw-w64-dev):
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build/windows -j2
#
# libdeflate, libspng and libsquish have no MinGW-w64 packages: scripts/install-deps.sh windows
# fetches their Debian source packages into build/deps/, and the build compiles them as static
# libraries; the same for cpp-httplib and nlohmann-json, whose single headers are compiled in.
#
# zlib, libdeflate, libspng, libsquish and the C and C++ runtimes are linked statically, so mirevolt.exe needs only the DLLs
# that every Windows has. Only the executable is built: the tests run natively and start it
# through Wine (scripts/test-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
# Debian ships a win32 and a posix thread model; the posix one has the complete C++ thread
# support, and its winpthread is linked statically like the rest.
find_program(MINGW_CXX NAMES ${MINGW_TRIPLET}-g++-posix ${MINGW_TRIPLET}-g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${MINGW_CXX})
find_program(MINGW_CC NAMES ${MINGW_TRIPLET}-gcc-posix ${MINGW_TRIPLET}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${MINGW_CC})  # for libdeflate and libspng
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static zlib archive, never the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${MINGW_TRIPLET}/lib/libz.a CACHE FILEPATH "Static zlib for MinGW-w64")
set(ZLIB_INCLUDE_DIR /usr/${MINGW_TRIPLET}/include CACHE PATH "zlib headers for MinGW-w64")

set(MIREVOLT_LIBDEFLATE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../build/deps/libdeflate
    CACHE PATH "libdeflate's source, built here as a static library")
set(MIREVOLT_SPNG_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../build/deps/libspng
    CACHE PATH "libspng's source, built here as a static library")
set(MIREVOLT_SQUISH_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../build/deps/libsquish
    CACHE PATH "libsquish's source, built here as a static library")
set(MIREVOLT_HTTPLIB_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../build/deps/cpp-httplib
    CACHE PATH "cpp-httplib's source, whose header is compiled in (with Windows' ws2_32)")
set(MIREVOLT_JSON_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../build/deps/nlohmann-json3
    CACHE PATH "nlohmann-json's source, whose single header is compiled in")
set(MIREVOLT_LIBZIP_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../build/deps/libzip
    CACHE PATH "libzip's source, built here as a static library")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(BUILD_TESTING OFF CACHE BOOL "The tests run natively against the Windows executable")
