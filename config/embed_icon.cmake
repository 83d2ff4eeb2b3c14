# Writes INPUT's bytes into OUTPUT as the C++ array NAME (and NAME_SIZE) in namespace config.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "#include <cstddef>\nnamespace config {\nextern const unsigned char ${NAME}[] = {${bytes}};\nextern const std::size_t ${NAME}_SIZE = ${size};\n}\n")
