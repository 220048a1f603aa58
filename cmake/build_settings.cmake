# The build settings: the one list of the values compiled into the program
# and bundled into the main page. Each row is
#   NAME|C++ name|page key|shipped value|meaning
# with "-" where the program or the page does not use the setting. The shipped
# values are placeholders under a reserved domain; a deployment sets its own.
# Made from this list: the cache variables, the translation unit holding the
# values (build_settings.cpp, declared in build_config.h), the page build's
# --setting fill-ins (cmake/web.cmake) and its defaults (web/build.mjs reads
# this file), the settings scripts/run.sh passes on, and the README's table
# (checked by the test build_settings_readme).
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(HML_BUILD_SETTINGS
  "HML_VERSION_TEXT|version_text|-|0.1.0|Version text of the application context"
  "HML_CONTENT_HOST|content_host|contentHost|https://content.orvanth.example|Origin of the content host (manifest, game files, news)"
  "HML_SERVICE_HOST|service_host|serviceHost|https://service.orvanth.example|Origin of the service host (anti-cheat lists, launcher updates)"
  "HML_DEFAULT_SERVER_IP|default_server_ip|defaultServerIp|198.51.100.84|Default login server address, dotted IPv4"
  "HML_UPDATER_PUBKEY|updater_pubkey|-|dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDAwMDAwMDAwMDAwMDAwMDAKUldRQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBCg==|Base64 of the minisign public-key file that verifies launcher releases"
  "HML_FONT_HOST|font_host|fontHost|https://fonts.orvanth.example|Origin of the page's outside fonts"
  "HML_ICON_HOST|icon_host|iconHost|https://icons.orvanth.example|Origin of the page's outside icons"
  "HML_FLAG_HOST|flag_host|flagHost|https://flags.orvanth.example|Origin of the page's outside flag image"
  "HML_COMMUNITY_INVITE|-|communityInvite|https://community.orvanth.example/invite|The operator's community invite link (the status bar's community link)"
  "HML_EXTRA_CA_FILE|extra_ca_file|-||Extra trusted CA certificate file (PEM) for HTTPS, empty for none: the back end, the shell's Http module and the web view's loads all trust it")

# hml_setting_fields(ROW NAME CPP PAGE VALUE MEANING): one row's fields.
macro(hml_setting_fields row name cpp page value meaning)
  string(REPLACE "|" ";" _fields "${row}")
  list(GET _fields 0 ${name})
  list(GET _fields 1 ${cpp})
  list(GET _fields 2 ${page})
  list(GET _fields 3 ${value})
  list(GET _fields 4 ${meaning})
endmacro()

set(HML_BUILD_SETTING_NAMES)
foreach(row IN LISTS HML_BUILD_SETTINGS)
  hml_setting_fields("${row}" name cpp page value meaning)
  list(APPEND HML_BUILD_SETTING_NAMES ${name})
  set(HML_SHIPPED_${name} "${value}")
endforeach()

# The README's table of the settings, one line per row.
function(hml_settings_readme_table out)
  set(text "| Setting | Meaning | Shipped value |\n|---|---|---|\n")
  foreach(row IN LISTS HML_BUILD_SETTINGS)
    hml_setting_fields("${row}" name cpp page value meaning)
    if(value STREQUAL "")
      set(shown "(empty)")
    elseif(name STREQUAL "HML_UPDATER_PUBKEY")
      set(shown "a placeholder key")
    else()
      set(shown "`${value}`")
    endif()
    string(APPEND text "| `${name}` | ${meaning} | ${shown} |\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# In script mode: cmake -DREADME=README.md -P cmake/build_settings.cmake fails
# when the README's table differs from the list; -DTABLE=FILE writes the table.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  hml_settings_readme_table(table)
  if(DEFINED TABLE)
    file(WRITE "${TABLE}" "${table}")
    return()
  endif()
  file(READ "${README}" readme)
  string(FIND "${readme}" "${table}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the README's build-settings table differs from cmake/build_settings.cmake; write it with -DTABLE=FILE")
  endif()
  return()
endif()

foreach(row IN LISTS HML_BUILD_SETTINGS)
  hml_setting_fields("${row}" name cpp page value meaning)
  set(${name} "${value}" CACHE STRING "${meaning}")
endforeach()

# hml_settings_values(PREFIX [FILE]): PREFIX_<NAME> for every setting: the
# cache value, or with FILE (NAME=VALUE lines, as scripts/demo.sh writes them)
# the shipped value overridden by the file's lines.
function(hml_settings_values prefix)
  foreach(name IN LISTS HML_BUILD_SETTING_NAMES)
    if(ARGC GREATER 1)
      set(v "${HML_SHIPPED_${name}}")
    else()
      set(v "${${name}}")
    endif()
    set(${prefix}_${name} "${v}" PARENT_SCOPE)
  endforeach()
  if(ARGC GREATER 1)
    file(STRINGS "${ARGV1}" lines)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^([A-Z_]+)=(.*)$")
        continue()
      endif()
      if(NOT CMAKE_MATCH_1 IN_LIST HML_BUILD_SETTING_NAMES)
        message(FATAL_ERROR "${ARGV1}: unknown build setting ${CMAKE_MATCH_1}")
      endif()
      set(${prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endforeach()
  endif()
endfunction()

# hml_settings_cpp(PREFIX FILE): writes the translation unit that holds the
# values PREFIX_<NAME>; it is written only when they change.
function(hml_settings_cpp prefix file)
  set(text "// Generated from cmake/build_settings.cmake; do not edit.\n#include \"build_config.h\"\n\nnamespace hml::build {\n")
  foreach(row IN LISTS HML_BUILD_SETTINGS)
    hml_setting_fields("${row}" name cpp page value meaning)
    if(NOT cpp STREQUAL "-")
      set(v "${${prefix}_${name}}")
      string(REPLACE "\\" "\\\\" v "${v}")
      string(REPLACE "\"" "\\\"" v "${v}")
      string(APPEND text "const char* const ${cpp} = \"${v}\";\n")
    endif()
  endforeach()
  string(APPEND text "}  // namespace hml::build\n")
  file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY)
endfunction()

# hml_settings_page_args(PREFIX OUT): the page build's --setting arguments.
function(hml_settings_page_args prefix out)
  set(args)
  foreach(row IN LISTS HML_BUILD_SETTINGS)
    hml_setting_fields("${row}" name cpp page value meaning)
    if(NOT page STREQUAL "-")
      list(APPEND args --setting "${page}=${${prefix}_${name}}")
    endif()
  endforeach()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

# The declarations: they change only when the list's names do, so a build
# with other values recompiles only build_settings.cpp.
set(_decls "")
foreach(row IN LISTS HML_BUILD_SETTINGS)
  hml_setting_fields("${row}" name cpp page value meaning)
  if(NOT cpp STREQUAL "-")
    string(APPEND _decls "// ${meaning} (${name}).\nextern const char* const ${cpp};\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/build_config.h
  CONTENT "// Generated from cmake/build_settings.cmake; do not edit.\n#pragma once\n\nnamespace hml::build {\n${_decls}}  // namespace hml::build\n"
  @ONLY)
unset(_decls)
