# Reads the deployment settings file into a generated header, so the native
# side and the web build (which reads the same file) never disagree.
file(READ "${SOLVARI_CONFIG}" _solvari_settings)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SOLVARI_CONFIG}")

foreach(key appIdentifier appVersion appOrigin devServerAddress updateEndpoint updatePubkey SERVER_URL SITE_URL
            OPERATOR_NAME CONTACT_EMAIL DELETE_ACCOUNT_URL EXTENSION_STORE_URL)
  string(JSON _value ERROR_VARIABLE _error GET "${_solvari_settings}" ${key})
  if(_error)
    message(FATAL_ERROR "${SOLVARI_CONFIG}: missing setting '${key}'")
  endif()
  string(REPLACE "\\" "\\\\" _value "${_value}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  set(SOLVARI_SETTING_${key} "${_value}")
endforeach()

# The program's version, the one every part of it reports; the Windows
# version block takes its three numbers.
if(NOT SOLVARI_SETTING_appVersion MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
  message(FATAL_ERROR "${SOLVARI_CONFIG}: appVersion '${SOLVARI_SETTING_appVersion}' does not start with three numbers")
endif()
set(SOLVARI_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")

set(SOLVARI_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in" "${SOLVARI_GENERATED_DIR}/settings.hpp" @ONLY)
