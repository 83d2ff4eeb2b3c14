# The pages' bridge script, pages/shared/src/bridge/inject.js, is built into the program as bytes:
# the program never reads the file. Included from platform/, this file declares the build step and
# sets VEMLO_BRIDGE_SCRIPT_CPP to the generated source; run with `cmake -P` (INPUT, OUTPUT), it is
# that step.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" text)
  # The native side fills each of these in once; a script without one would go out broken.
  foreach(placeholder __LABEL__ __TOKEN__)
    string(REGEX MATCHALL "${placeholder}" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${INPUT}: ${placeholder} must appear exactly once, found ${count} times")
    endif()
  endforeach()
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUTPUT}"
    "// Generated from inject.js by bridge_script.cmake.\n#include <cstddef>\nnamespace platform {\n"
    "extern const unsigned char BRIDGE_SCRIPT_JS[] = {${bytes}};\n"
    "extern const std::size_t BRIDGE_SCRIPT_JS_SIZE = ${size};\n}\n")
  return()
endif()

get_filename_component(vemlo_bridge_script_js "${CMAKE_CURRENT_LIST_DIR}/../../pages/shared/src/bridge/inject.js"
                       ABSOLUTE)
set(VEMLO_BRIDGE_SCRIPT_CPP "${CMAKE_BINARY_DIR}/generated/bridge_script_js.cpp")
add_custom_command(
  OUTPUT "${VEMLO_BRIDGE_SCRIPT_CPP}"
  COMMAND "${CMAKE_COMMAND}" "-DINPUT=${vemlo_bridge_script_js}" "-DOUTPUT=${VEMLO_BRIDGE_SCRIPT_CPP}"
          -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${vemlo_bridge_script_js}" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Embedding the pages' bridge script"
  VERBATIM)
