# Reads app/app.config.json once at configure time and turns it, with the site URL, into a
# generated header: the single source of the app's identity. Nothing is read from disk at run time.
set(VESPERIA_CONFIG_FILE "${PROJECT_SOURCE_DIR}/app/app.config.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VESPERIA_CONFIG_FILE}")
file(READ "${VESPERIA_CONFIG_FILE}" _config)

string(JSON VESPERIA_PRODUCT_NAME GET "${_config}" productName)
string(JSON VESPERIA_VERSION GET "${_config}" version)
string(JSON VESPERIA_PACKAGE_NAME GET "${_config}" packageName)
string(JSON VESPERIA_IDENTIFIER GET "${_config}" identifier)
string(JSON VESPERIA_DEEP_LINK_SCHEME GET "${_config}" deepLinkScheme)
string(JSON VESPERIA_UPDATER_PATH GET "${_config}" updater endpointPath)
string(JSON VESPERIA_UPDATER_PUBLIC_KEY GET "${_config}" updater publicKey)
get_filename_component(VESPERIA_CONFIG_FILE_NAME "${VESPERIA_CONFIG_FILE}" NAME)

if(NOT VESPERIA_SITE_URL MATCHES "^(https?)://([^/:]+)(:[0-9]+)?/?$")
  message(FATAL_ERROR "VESPERIA_SITE_URL must be scheme://host[:port], got '${VESPERIA_SITE_URL}'")
endif()
set(VESPERIA_SITE_SCHEME "${CMAKE_MATCH_1}")
set(VESPERIA_SITE_HOST "${CMAKE_MATCH_2}")
set(VESPERIA_SITE_PORT "${CMAKE_MATCH_3}")
string(REGEX REPLACE "/$" "" VESPERIA_SITE_BASE "${VESPERIA_SITE_URL}")
if(VESPERIA_RELEASE_CONFIG AND NOT VESPERIA_SITE_SCHEME STREQUAL "https")
  message(FATAL_ERROR "a release build needs an https:// VESPERIA_SITE_URL")
endif()
if(NOT VESPERIA_RELEASE_CONFIG)
  # The dev site listens on this port; tests and `make run` start it there.
  string(REGEX REPLACE "^:" "" VESPERIA_DEVSITE_PORT "${VESPERIA_SITE_PORT}")
endif()

set(VESPERIA_DESCRIPTION "VESPERIA para escritorio: ${VESPERIA_SITE_HOST} en una ventana nativa")
set(VESPERIA_UPDATER_ENDPOINT "${VESPERIA_SITE_BASE}${VESPERIA_UPDATER_PATH}")

set(VESPERIA_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_config.h.in" "${VESPERIA_GENERATED_DIR}/build_config.h" @ONLY)
