# Writes the bytes of INPUT as a C++ array named NAME (with NAME Size beside
# it) into OUTPUT: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Twenty bytes a line keeps the file readable in an editor.
string(REGEX REPLACE "(('[^']+',){20})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Made by the build from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "extern const char ${NAME}[];\n"
  "extern const size_t ${NAME}Size;\n"
  "const char ${NAME}[] = {\n  ${bytes}0};\n"
  "const size_t ${NAME}Size = ${size};\n")
