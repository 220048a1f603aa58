# The served page tree in ${HML_WEB_OUT}: the main page's script bundled from
# web/main/ with the build settings, the main page and its style sheet filled
# in, the other assets copied. Needs Node and the npm packages of
# package-lock.json (scripts/setup.sh installs both).
find_program(NODE_EXE node REQUIRED)
set(HML_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)
if(NOT EXISTS ${HML_NODE_MODULES}/esbuild/package.json OR NOT EXISTS ${HML_NODE_MODULES}/dompurify/package.json)
  message(FATAL_ERROR "the npm packages are missing: run scripts/setup.sh (or npm ci in ${CMAKE_SOURCE_DIR})")
endif()

# Recursive, as the page build copies web/assets/ and web/src/ with their sub-folders.
file(GLOB_RECURSE HML_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/main/*
  ${CMAKE_SOURCE_DIR}/web/assets/*
  ${CMAKE_SOURCE_DIR}/web/src/*)

# hml_add_web_tree(TARGET OUT_DIR PREFIX [ALL]): the page tree in OUT_DIR with
# the settings PREFIX_<NAME> (cmake/build_settings.cmake), made by TARGET. The
# page build emits exactly the embedded assets (cmake/assets.cmake): it is
# given the list and fails when what it makes differs from it.
function(hml_add_web_tree target out prefix)
  set(outputs)
  set(asset_args)
  foreach(asset IN LISTS HML_EMBEDDED_ASSETS)
    list(APPEND outputs ${out}${asset})
    list(APPEND asset_args --asset ${asset})
  endforeach()
  hml_settings_page_args(${prefix} setting_args)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${NODE_EXE} ${CMAKE_SOURCE_DIR}/web/build.mjs --out ${out} ${asset_args}
      --command-module ${HML_COMMAND_MODULE_ASSET} ${setting_args}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/build.mjs ${CMAKE_SOURCE_DIR}/cmake/build_settings.cmake ${HML_WEB_SOURCES}
      ${CMAKE_SOURCE_DIR}/package-lock.json
    COMMENT "Building the page tree ${out}"
    VERBATIM)
  add_custom_target(${target} ${ARGN} DEPENDS ${outputs})
endfunction()

set(HML_WEB_OUT ${CMAKE_BINARY_DIR}/web)
hml_add_web_tree(hml_web ${HML_WEB_OUT} HML_DEFAULT ALL)
