# The assets compiled into the program, in the order of the application
# context's table. Each entry is the path the pages request and, below the
# built page tree (cmake/web.cmake), the file served there. This list is the
# only place they are written: the program's asset table (src/shell), the
# context's list (embedded_asset_paths.h) and the page build's outputs and its
# check (web/build.mjs --asset) are all made from it.

# The shell's page-side command module, named by the main page's preload link.
set(HML_COMMAND_MODULE_ASSET /assets/invoke-7Rk2pQxe.js)

set(HML_EMBEDDED_ASSETS
  /assets/main-DUIHWngV.js
  /assets/drav_logo_white-JOfVeJhv.png
  /assets/bg_main-BWzt0VYt.mp4
  /assets/main-D3OQgNl6.css
  /src/splash.html
  /assets/bg-BoeAszhZ.jpg
  /assets/vendor-l0sNRNKZ.js
  ${HML_COMMAND_MODULE_ASSET}
  /index.html)

if(NOT HML_COMMAND_MODULE_ASSET IN_LIST HML_EMBEDDED_ASSETS)
  message(FATAL_ERROR "the command module ${HML_COMMAND_MODULE_ASSET} is not an embedded asset")
endif()
set(seen)
foreach(asset IN LISTS HML_EMBEDDED_ASSETS)
  if(NOT asset MATCHES "^/[A-Za-z0-9._/-]+$" OR asset MATCHES "(^|/)\\.\\.?(/|$)|//")
    message(FATAL_ERROR "embedded asset path '${asset}' is not a plain absolute path")
  endif()
  if(asset IN_LIST seen)
    message(FATAL_ERROR "embedded asset ${asset} is listed twice")
  endif()
  list(APPEND seen ${asset})
endforeach()
list(LENGTH HML_EMBEDDED_ASSETS HML_EMBEDDED_ASSET_COUNT)

# The context's list as C++ rows for embedded_asset_paths.h.
set(HML_EMBEDDED_ASSET_ROWS "")
foreach(asset IN LISTS HML_EMBEDDED_ASSETS)
  string(APPEND HML_EMBEDDED_ASSET_ROWS "    \"${asset}\",\n")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded_asset_paths.h.in
  ${CMAKE_BINARY_DIR}/generated/embedded_asset_paths.h @ONLY)
unset(seen)
