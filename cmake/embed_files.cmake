# Turns files into one C++ source of byte arrays, run as a build step:
#
#   cmake -DOUTPUT=page_files.cpp -DINPUTS="a.html|b.js" -P cmake/embed_files.cmake
#
# Each file becomes an entry {name, bytes, size} of `kPageFiles` (web/page_files.hpp), named by
# its file name. Nothing is downloaded: the page is served from the executable.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(body "")
set(table "")
foreach(input IN LISTS INPUTS)
    get_filename_component(name ${input} NAME)
    string(MAKE_C_IDENTIFIER ${name} id)
    file(READ ${input} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
    string(APPEND body "const unsigned char k_${id}[] = {\n${bytes}0};\n")
    string(APPEND table "    {\"${name}\", k_${id}, ${size}},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
    "// Made by cmake/embed_files.cmake from web/page/: do not edit.\n"
    "#include \"web/page_files.hpp\"\n\nnamespace mirevolt {\nnamespace {\n\n${body}\n"
    "const PageFile kTable[] = {\n${table}};\n\n}  // namespace\n\n"
    "const std::span<const PageFile> kPageFiles(kTable);\n\n}  // namespace mirevolt\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
