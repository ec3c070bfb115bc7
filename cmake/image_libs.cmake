# libspng (PNG files) and libsquish (DXT blocks): the system's libraries. Gives mirevolt::spng
# and mirevolt::squish.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
add_library(mirevolt::spng ALIAS PkgConfig::SPNG)
# Debian's libsquish.pc has an empty prefix, so its include path is "/include": the header and
# the library are looked up directly instead.
find_path(MIREVOLT_SQUISH_INCLUDE squish.h REQUIRED)
find_library(MIREVOLT_SQUISH_LIBRARY squish REQUIRED)
add_library(mirevolt_squish INTERFACE)
target_include_directories(mirevolt_squish SYSTEM INTERFACE ${MIREVOLT_SQUISH_INCLUDE})
target_link_libraries(mirevolt_squish INTERFACE ${MIREVOLT_SQUISH_LIBRARY})
add_library(mirevolt::squish ALIAS mirevolt_squish)
