# `windows_syntax`: the portable core, the updater's flow and the application modules compiled
# for Windows, syntax only, from the very source lists the build uses. Cheap enough for every
# `make test`.
add_library(windows_syntax OBJECT EXCLUDE_FROM_ALL
  ${WEBSHELL_CORE_SOURCES} ${WEBSHELL_WIN32_SOURCES} ${WEBSHELL_UPDATER_FLOW_SOURCES}
  ${VESPERIA_APP_SOURCES})
target_compile_options(windows_syntax PRIVATE -fsyntax-only)
target_include_directories(windows_syntax PRIVATE ${WEBSHELL_INCLUDE_DIR} ${VESPERIA_APP_INCLUDE_DIRS})
target_link_libraries(windows_syntax PRIVATE nlohmann_json::nlohmann_json vesperia_sodium_headers
  PkgConfig::ICU PkgConfig::BROTLI)
