# The served page tree in ${HML_WEB_OUT}: the main page's script bundled from
# web/main/ with the build settings, the main page and its style sheet filled
# in, the other assets copied. Needs Node and the npm packages of
# package-lock.json (scripts/setup.sh installs both).
find_program(NODE_EXE node REQUIRED)
set(HML_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)
if(NOT EXISTS ${HML_NODE_MODULES}/esbuild/package.json OR NOT EXISTS ${HML_NODE_MODULES}/dompurify/package.json)
  message(FATAL_ERROR "the npm packages are missing: run scripts/setup.sh (or npm ci in ${CMAKE_SOURCE_DIR})")
endif()

set(HML_WEB_OUT ${CMAKE_BINARY_DIR}/web)
# Recursive, as the page build copies web/assets/ and web/src/ with their sub-folders.
file(GLOB_RECURSE HML_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web/main/*
  ${CMAKE_SOURCE_DIR}/web/assets/*
  ${CMAKE_SOURCE_DIR}/web/src/*)
# The page build emits exactly the embedded assets (cmake/assets.cmake): it
# is given the list and fails when what it makes differs from it.
set(HML_WEB_OUTPUTS)
set(HML_WEB_ASSET_ARGS)
foreach(asset IN LISTS HML_EMBEDDED_ASSETS)
  list(APPEND HML_WEB_OUTPUTS ${HML_WEB_OUT}${asset})
  list(APPEND HML_WEB_ASSET_ARGS --asset ${asset})
endforeach()
add_custom_command(OUTPUT ${HML_WEB_OUTPUTS}
  COMMAND ${NODE_EXE} ${CMAKE_SOURCE_DIR}/web/build.mjs --out ${HML_WEB_OUT} ${HML_WEB_ASSET_ARGS}
    --command-module ${HML_COMMAND_MODULE_ASSET}
    --setting defaultServerIp=${HML_DEFAULT_SERVER_IP}
    --setting contentHost=${HML_CONTENT_HOST}
    --setting serviceHost=${HML_SERVICE_HOST}
    --setting communityInvite=${HML_COMMUNITY_INVITE}
    --setting fontHost=${HML_FONT_HOST}
    --setting iconHost=${HML_ICON_HOST}
    --setting flagHost=${HML_FLAG_HOST}
  DEPENDS ${CMAKE_SOURCE_DIR}/web/build.mjs ${HML_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/package-lock.json
  COMMENT "Building the page tree"
  VERBATIM)
add_custom_target(hml_web ALL DEPENDS ${HML_WEB_OUTPUTS})
