# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -P embed_bytes.cmake
# Writes a C++ source that holds the input file's bytes as kendrivel::app::<NAME> and <NAME>Size.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.new
  "#include <cstddef>\nnamespace kendrivel::app {\nextern const unsigned char ${NAME}[] = {${bytes}};\nextern const size_t ${NAME}Size = sizeof(${NAME});\n}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
