# Reads the deployment settings file into a generated header, so the native
# side and the web build (which reads the same file) never disagree.
file(READ "${SOLVARI_CONFIG}" _solvari_settings)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SOLVARI_CONFIG}")

foreach(key appIdentifier appOrigin devServerAddress updateEndpoint updatePubkey SERVER_URL SITE_URL
            OPERATOR_NAME CONTACT_EMAIL DELETE_ACCOUNT_URL EXTENSION_STORE_URL)
  string(JSON _value ERROR_VARIABLE _error GET "${_solvari_settings}" ${key})
  if(_error)
    message(FATAL_ERROR "${SOLVARI_CONFIG}: missing setting '${key}'")
  endif()
  string(REPLACE "\\" "\\\\" _value "${_value}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  set(SOLVARI_SETTING_${key} "${_value}")
endforeach()

set(SOLVARI_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in" "${SOLVARI_GENERATED_DIR}/settings.hpp" @ONLY)
