# nlohmann-json, with which the page's server writes its answers: the system's header
# (Debian's nlohmann-json3-dev), or the header of its Debian source package in
# MIREVOLT_JSON_SOURCE where the system has none (the MinGW-w64 build;
# scripts/install-deps.sh windows fetches it). Header only. Gives mirevolt::json.
set(MIREVOLT_JSON_SOURCE "" CACHE PATH "nlohmann-json's source, whose header is compiled in")

if(MIREVOLT_JSON_SOURCE)
    if(NOT EXISTS ${MIREVOLT_JSON_SOURCE}/single_include/nlohmann/json.hpp)
        message(FATAL_ERROR "No nlohmann-json source in ${MIREVOLT_JSON_SOURCE}: "
                            "run scripts/install-deps.sh windows")
    endif()
    add_library(mirevolt_json INTERFACE)
    target_include_directories(mirevolt_json SYSTEM INTERFACE
        ${MIREVOLT_JSON_SOURCE}/single_include)
    add_library(mirevolt::json ALIAS mirevolt_json)
else()
    find_package(nlohmann_json 3.10 REQUIRED)
    add_library(mirevolt::json ALIAS nlohmann_json::nlohmann_json)
endif()
