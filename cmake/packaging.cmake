# Release: the Windows version resource and manifest, the install layout and the Debian
# package (CPack). The version is the one of project().
include(GNUInstallDirs)

set(MIREVOLT_SUMMARY "Unpacks and repacks the .pak archives of a Windows game")
set(MIREVOLT_MAINTAINER "the mirevolt authors <mirevolt@example.org>"
    CACHE STRING "Maintainer of the Debian package")

if(WIN32)
    set(MIREVOLT_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/mirevolt.exe.manifest)
    configure_file(packaging/mirevolt.exe.manifest.in ${MIREVOLT_MANIFEST} @ONLY)
    configure_file(packaging/mirevolt.rc.in mirevolt.rc @ONLY)
    target_sources(mirevolt PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/mirevolt.rc)
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/mirevolt.rc APPEND PROPERTY OBJECT_DEPENDS
        ${MIREVOLT_MANIFEST})
    # No link time in the PE header, so that the same source gives the same executable.
    target_link_options(mirevolt PRIVATE -Wl,--no-insert-timestamp)
endif()

# The manual page and the Windows zip's README.txt are made from the user's and the modder's
# guides whenever those change, so they can't disagree with them. The page's date follows
# SOURCE_DATE_EPOCH where it is set.
find_program(MIREVOLT_DOCS_PYTHON NAMES python3 REQUIRED)
string(TIMESTAMP MIREVOLT_DATE "%Y-%m-%d" UTC)
set(MIREVOLT_GUIDES ${PROJECT_SOURCE_DIR}/docs/user-guide.md ${PROJECT_SOURCE_DIR}/docs/modding.md)
set(MIREVOLT_MAKE_DOCS ${PROJECT_SOURCE_DIR}/packaging/make_docs.py)
function(mirevolt_make_doc kind name)
    set(template ${PROJECT_SOURCE_DIR}/packaging/${name}.in)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}
        COMMAND ${MIREVOLT_DOCS_PYTHON} ${MIREVOLT_MAKE_DOCS} ${kind} ${template}
            ${CMAKE_CURRENT_BINARY_DIR}/${name} DATE=${MIREVOLT_DATE} VERSION=${PROJECT_VERSION}
            -- ${MIREVOLT_GUIDES}
        DEPENDS ${MIREVOLT_MAKE_DOCS} ${template} ${MIREVOLT_GUIDES}
        COMMENT "Making ${name} from the guides"
        VERBATIM)
endfunction()
mirevolt_make_doc(man mirevolt.1)
mirevolt_make_doc(text README.txt)
add_custom_target(mirevolt_docs ALL
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/mirevolt.1 ${CMAKE_CURRENT_BINARY_DIR}/README.txt)
add_dependencies(mirevolt mirevolt_docs)

install(TARGETS mirevolt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The guides and the pictures they show, at the paths the README's links give.
install(FILES docs/user-guide.md docs/modding.md docs/building.md docs/code-map.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES docs/images/view-tree.png docs/images/view-pack.png docs/images/view-compare.png
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/images)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/mirevolt.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(WIN32)
    # For the zip (scripts/package.sh): the guides as text, for people who double-click.
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The small archive that README.txt's first steps try the tool on.
    install(FILES examples/sample.pak DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(NOT WIN32)
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME mirevolt)
    set(CPACK_PACKAGE_VENDOR "the mirevolt authors")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIREVOLT_MAINTAINER}")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack and repack .pak game archives")
    set(CPACK_PACKAGE_DESCRIPTION
        "mirevolt extracts the entries of a Windows game's .pak archive into a tree of
files, turning its textures into DDS and TGA images, and builds a new archive
from that tree, so that textures, scripts and settings can be changed with
ordinary tools.")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_STRIP_FILES ON)
    # Debian's own files: copyright, changelog, compressed man page.
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian-files.cmake)
    include(CPack)
endif()
