# libzip (zip mods): the system's library, or a static one built here from its Debian source
# package in MIREVOLT_LIBZIP_SOURCE (the Windows build: scripts/install-deps.sh windows fetches
# it). Gives mirevolt::zip. Only stored and deflated members are read, so libzip is built
# without its other compression methods and without encryption.
set(MIREVOLT_LIBZIP_SOURCE "" CACHE PATH "libzip's source, to build it as a static library")

if(MIREVOLT_LIBZIP_SOURCE)
    if(NOT EXISTS ${MIREVOLT_LIBZIP_SOURCE}/lib/zip.h)
        message(FATAL_ERROR "No libzip source in ${MIREVOLT_LIBZIP_SOURCE}: "
                            "run scripts/install-deps.sh windows")
    endif()
    foreach(option ENABLE_COMMONCRYPTO ENABLE_GNUTLS ENABLE_MBEDTLS ENABLE_OPENSSL
            ENABLE_WINDOWS_CRYPTO ENABLE_BZIP2 ENABLE_LZMA ENABLE_ZSTD BUILD_TOOLS BUILD_REGRESS
            BUILD_EXAMPLES BUILD_DOC BUILD_SHARED_LIBS LIBZIP_DO_INSTALL)
        set(${option} OFF CACHE BOOL "libzip built for mirevolt" FORCE)
    endforeach()
    add_subdirectory(${MIREVOLT_LIBZIP_SOURCE} ${CMAKE_BINARY_DIR}/libzip EXCLUDE_FROM_ALL)
    target_compile_options(zip PRIVATE -w)
    add_library(mirevolt_zip INTERFACE)
    target_link_libraries(mirevolt_zip INTERFACE zip)
    add_library(mirevolt::zip ALIAS mirevolt_zip)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
    add_library(mirevolt::zip ALIAS PkgConfig::LIBZIP)
endif()
