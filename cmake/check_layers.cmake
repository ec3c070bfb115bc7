# Fails when a source file of room ROOM includes a header of a room above it. Run by the build
# before each room's library is compiled (cmake -P), so a wrong include fails the build.
#   ROOM     the room's folder name
#   ALLOWED  the rooms it may include, "|" between them (itself and those below it)
#   ROOMS    every room, "|" between them
#   FILES    the room's files, "|" between them
#   STAMP    the file written when every include is allowed
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" rooms "${ROOMS}")
string(REPLACE "|" ";" files "${FILES}")
set(wrong "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" included "${line}")
        if(included IN_LIST rooms AND NOT included IN_LIST allowed)
            string(APPEND wrong "\n  ${file} includes ${included}/")
        endif()
    endforeach()
endforeach()
if(wrong)
    message(FATAL_ERROR "${ROOM}/ may include only ${ALLOWED}; these reach up:${wrong}")
endif()
file(WRITE "${STAMP}" "")
