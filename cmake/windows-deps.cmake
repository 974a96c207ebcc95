# The libraries the portable core and the application modules use, for the Windows cross build,
# where Debian ships no MinGW builds of them:
# - nlohmann is header-only: Debian's own headers serve.
# - ICU (common library) and Brotli (decoder): without VESPERIA_WINDOWS_DEPS_DIR only their
#   headers, from Debian's -dev packages (the same versions), which is all the syntax check needs;
#   with it, static libraries built here from Debian's source packages, which
#   scripts/windows-deps.sh unpacks there, for the unit tests that run under Wine.
# - GoogleTest, from Debian's source package (/usr/src/googletest).
set(VESPERIA_WINDOWS_DEPS_DIR "" CACHE PATH
  "Folder with Debian's ICU and Brotli sources unpacked (scripts/windows-deps.sh)")

# One folder per library holding a link to its headers, so no other header of the build machine
# is ever on the Windows compiler's path.
function(vesperia_host_headers target)
  string(REPLACE "::" "_" name "${target}")
  set(folder "${PROJECT_BINARY_DIR}/host-headers/${name}")
  file(MAKE_DIRECTORY "${folder}")
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS "/usr/include/${entry}")
      message(FATAL_ERROR "/usr/include/${entry} is missing (scripts/install-deps.sh installs it)")
    endif()
    file(CREATE_LINK "/usr/include/${entry}" "${folder}/${entry}" SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${folder}")
endfunction()

vesperia_host_headers(nlohmann_json::nlohmann_json nlohmann)
vesperia_host_headers(vesperia_sodium_headers sodium.h sodium)  # the updater's flow: syntax only

# ICU and Brotli under the names the application's CMake links.
set(_icu "${VESPERIA_WINDOWS_DEPS_DIR}/icu/source")
set(_brotli "${VESPERIA_WINDOWS_DEPS_DIR}/brotli/c")
if(NOT VESPERIA_WINDOWS_DEPS_DIR)
  vesperia_host_headers(PkgConfig::ICU unicode)
  vesperia_host_headers(PkgConfig::BROTLI brotli)
  return()
endif()
if(NOT EXISTS "${_icu}/common/uchar.cpp" OR NOT EXISTS "${_brotli}/dec/decode.c")
  message(FATAL_ERROR "no ICU or Brotli sources in ${VESPERIA_WINDOWS_DEPS_DIR}")
endif()

# ICU's common library with its stub data: the case mapping and character properties the
# application uses are compiled into the library itself, and it reads no locale data.
file(GLOB _icu_sources "${_icu}/common/*.cpp")
add_library(vesperia_icu_uc STATIC ${_icu_sources} "${_icu}/stubdata/stubdata.cpp")
target_include_directories(vesperia_icu_uc SYSTEM PUBLIC "${_icu}/common")
target_compile_definitions(vesperia_icu_uc PUBLIC U_STATIC_IMPLEMENTATION
  PRIVATE U_COMMON_IMPLEMENTATION)
target_compile_options(vesperia_icu_uc PRIVATE -w)
set_target_properties(vesperia_icu_uc PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS ON)  # as ICU builds
add_library(PkgConfig::ICU ALIAS vesperia_icu_uc)

file(GLOB _brotli_sources "${_brotli}/common/*.c" "${_brotli}/dec/*.c")
add_library(vesperia_brotli_dec STATIC ${_brotli_sources})
target_include_directories(vesperia_brotli_dec SYSTEM PUBLIC "${_brotli}/include")
target_compile_options(vesperia_brotli_dec PRIVATE -w)
add_library(PkgConfig::BROTLI ALIAS vesperia_brotli_dec)

# GoogleTest, built with the same compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
