# Fails when a file under src/ includes a header from a floor above its own,
# or the toolkit's, the web engine's or Linux's headers outside their floors.
#   cmake -DSOURCE_DIR=<repository>/src -P check_floors.cmake
#
# The floors, lowest first. A file may include its own floor and any floor
# below it; every folder of src/ must be one of them. The README's Layout
# names the same order.
cmake_minimum_required(VERSION 3.25)

set(floors main platform http modules anticheat updater app shell)
string(REPLACE ";" " " floor_order "${floors}")
# Headers the build generates into its own folder; any floor may include them.
set(generated build_config.h embedded_asset_paths.h)
# Only these floors include the toolkit's, the web engine's and Linux's own headers.
set(system_floors platform shell)
set(system_headers "^(gtk|gdk|glib|gio|webkit2|webkit|jsc|libsoup|linux|X11)/|^glib[-a-z]*\\.h$")

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR '${SOURCE_DIR}' is not a folder")
endif()

set(faults)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" floor "${file}")
  list(FIND floors "${floor}" own)
  if(own EQUAL -1 OR file STREQUAL floor)
    list(APPEND faults "${file}: src/${floor} is not a floor")
    continue()
  endif()
  if(NOT floor IN_LIST system_floors)
    file(STRINGS "${SOURCE_DIR}/${file}" system_lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
    foreach(line IN LISTS system_lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*$" "\\1" header "${line}")
      if(header MATCHES "${system_headers}")
        list(APPEND faults "${file}: includes <${header}>, which only src/platform and src/shell include")
      endif()
    endforeach()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(header IN_LIST generated)
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target "${header}")
    list(FIND floors "${target}" other)
    if(other EQUAL -1 OR header STREQUAL target)
      list(APPEND faults "${file}: includes \"${header}\", which is on no floor")
    elseif(other GREATER own)
      list(APPEND faults "${file}: includes \"${header}\" from ${target}, above ${floor}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes off their floors (lowest first: ${floor_order}):\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files, every include on its own floor or below")
