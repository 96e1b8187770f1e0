# Turns a text file into a C++ source that defines one function returning its
# bytes unchanged. Run as: cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -P
get_filename_component(NAME "${INPUT}" NAME)
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${NAME}; do not edit.\n"
  "#include <string_view>\n\n"
  "namespace kelvo {\n\n"
  "namespace {\n"
  "constexpr char kBytes[] = {\n    ${bytes}'\\0'};\n"
  "}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return {kBytes, sizeof kBytes - 1}; }\n\n"
  "}  // namespace kelvo\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
