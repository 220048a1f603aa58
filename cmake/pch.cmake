# Compile less: ccache when it is installed, and precompiled headers for the
# heavy third-party headers (GTK, WebKitGTK, nlohmann/json, cpp-httplib,
# GoogleTest). A header set is compiled once per group of targets that share
# their compile flags (hml_pch) and reused by the rest of the group
# (hml_pch_reuse); a precompiled header GCC finds unusable is skipped, and the
# header is read as text.
find_program(HML_CCACHE_EXE ccache)
if(HML_CCACHE_EXE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Without these ccache refuses every compile that reads a precompiled header
  # (nearly all of ours). Paths under the source tree are hashed relative to
  # it and the build folder is left out of the hash, so a fresh clone elsewhere
  # (CI's) reuses what an earlier build compiled.
  set(HML_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${HML_CCACHE_EXE})
  set(CMAKE_C_COMPILER_LAUNCHER ${HML_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${HML_CCACHE_LAUNCHER})
  # ccache's preprocessed mode needs the header's name kept in the output.
  set(HML_CCACHE_PCH_FLAGS -fpch-preprocess)
endif()

# clang-tidy cannot read GCC's precompiled headers.
if(HML_CLANG_TIDY)
  set(HML_PCH_DEFAULT OFF)
else()
  set(HML_PCH_DEFAULT ON)
endif()
option(HML_PCH "Precompile the heavy third-party headers" ${HML_PCH_DEFAULT})

set(HML_PCH_STD <chrono> <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)
set(HML_PCH_JSON <nlohmann/json.hpp>)
set(HML_PCH_GTK <gtk/gtk.h> <webkit2/webkit2.h>)
set(HML_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(HML_PCH_HTTPLIB <httplib.h>)

# hml_pch(TARGET SET...): TARGET precompiles the header sets HML_PCH_<SET>.
function(hml_pch target)
  if(NOT HML_PCH)
    return()
  endif()
  set(headers)
  foreach(set IN LISTS ARGN)
    list(APPEND headers ${HML_PCH_${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  target_compile_options(${target} PRIVATE ${HML_CCACHE_PCH_FLAGS})
endfunction()

# hml_pch_reuse(TARGET FROM): TARGET uses the precompiled headers of FROM.
function(hml_pch_reuse target from)
  if(HML_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
    target_compile_options(${target} PRIVATE ${HML_CCACHE_PCH_FLAGS})
  endif()
endfunction()
