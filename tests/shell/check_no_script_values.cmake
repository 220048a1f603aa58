# Fails when a file under src/ makes JavaScriptCore contexts or values of its
# own. The engine expects the values handed to it to live in its own shared
# context, which it tears down after some seconds of quiet; answers and events
# reach the pages as scripts instead (shell_app.h, PendingReply).
#   cmake -DSOURCE_DIR=<repository>/src -P check_no_script_values.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
set(faults)
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "jsc_(context|value|virtual_machine)_new")
  if(lines)
    list(APPEND faults "${file}")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "JavaScriptCore contexts or values are made in:\n${text}")
endif()
