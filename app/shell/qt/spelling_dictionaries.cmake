# The engine's spell checking dictionaries: the Spanish hunspell dictionary (Debian's hunspell-es)
# turned into the engine's own format at build time, into the folder beside the executable where
# the engine looks first (the build tree), and installed into the application's library folder,
# which the backend names to the engine (qt_spelling.cpp). Included from this folder's
# CMakeLists.txt after the library is defined.
if(NOT TARGET Qt6::qwebengine_convert_dict)
  find_package(Qt6 REQUIRED COMPONENTS WebEngineCoreTools)
endif()
set(VESPERIA_HUNSPELL_DIR "/usr/share/hunspell" CACHE PATH "Where the hunspell dictionaries are")
set(_dictionaries_dir "${PROJECT_BINARY_DIR}/app/qtwebengine_dictionaries")
set(_dictionaries)
# The engine names a dictionary as it names the language: "es-ES".
foreach(_language es_ES)
  set(_source "${VESPERIA_HUNSPELL_DIR}/${_language}.dic")
  if(NOT EXISTS "${_source}")
    message(WARNING "No hunspell dictionary ${_source}: no spell checking in ${_language}")
    continue()
  endif()
  string(REPLACE "_" "-" _name "${_language}")
  set(_output "${_dictionaries_dir}/${_name}.bdic")
  add_custom_command(
    OUTPUT "${_output}"
    DEPENDS "${_source}" "${VESPERIA_HUNSPELL_DIR}/${_language}.aff"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_dictionaries_dir}"
    # The tool reads <name>.aff beside the .dic it is given.
    COMMAND Qt6::qwebengine_convert_dict "${_source}" "${_output}"
    COMMENT "Converting the ${_language} spell checking dictionary"
    VERBATIM)
  list(APPEND _dictionaries "${_output}")
endforeach()
if(_dictionaries)
  add_custom_target(spelling_dictionaries ALL DEPENDS ${_dictionaries})
  add_dependencies(webshell_qt spelling_dictionaries)
  install(FILES ${_dictionaries}
          DESTINATION "lib/${VESPERIA_IDENTIFIER}/qtwebengine_dictionaries")
endif()
