# cpp-httplib, which serves the page of `view`: the system's library, found with pkg-config, or
# the single header of its Debian source package in MIREVOLT_HTTPLIB_SOURCE where the system has
# no library (the MinGW-w64 build; scripts/install-deps.sh windows fetches it). There it links
# only Windows' socket library. Gives mirevolt::httplib.
set(MIREVOLT_HTTPLIB_SOURCE "" CACHE PATH "cpp-httplib's source, to compile its header in")

if(MIREVOLT_HTTPLIB_SOURCE)
    if(NOT EXISTS ${MIREVOLT_HTTPLIB_SOURCE}/httplib.h)
        message(FATAL_ERROR "No cpp-httplib source in ${MIREVOLT_HTTPLIB_SOURCE}: "
                            "run scripts/install-deps.sh windows")
    endif()
    add_library(mirevolt_httplib INTERFACE)
    target_include_directories(mirevolt_httplib SYSTEM INTERFACE ${MIREVOLT_HTTPLIB_SOURCE})
    if(WIN32)
        target_link_libraries(mirevolt_httplib INTERFACE ws2_32)
    endif()
    add_library(mirevolt::httplib ALIAS mirevolt_httplib)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(mirevolt::httplib ALIAS PkgConfig::HTTPLIB)
endif()
