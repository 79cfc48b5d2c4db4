# Authenticode signatures on what the build ships, made with osslsigncode when a
# code-signing certificate is given: NVN_SIGN_CERT and NVN_SIGN_KEY (PEM files), or
# NVN_SIGN_PKCS12 with NVN_SIGN_PASSWORD_FILE (its password on the file's first line).
# The password travels as that file's name only, so it is on no command line, in no
# build file and in no log. NVN_SIGN_TIMESTAMP_URL adds an RFC 3161 timestamp, which
# keeps the signature valid after the certificate expires.
set(NVN_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate, PEM (with NVN_SIGN_KEY)")
set(NVN_SIGN_KEY "" CACHE FILEPATH "Private key of NVN_SIGN_CERT, PEM")
set(NVN_SIGN_PKCS12 "" CACHE FILEPATH "Code-signing certificate and key, PKCS#12 (with NVN_SIGN_PASSWORD_FILE)")
set(NVN_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File holding the password of NVN_SIGN_PKCS12")
set(NVN_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 timestamp server for the signatures")

set(NVN_SIGNING OFF)
set(nvn_sign_files "")
if(NVN_SIGN_PKCS12 AND (NVN_SIGN_CERT OR NVN_SIGN_KEY))
  message(FATAL_ERROR "Signing: give either NVN_SIGN_PKCS12 or NVN_SIGN_CERT with NVN_SIGN_KEY, not both")
elseif(NVN_SIGN_PKCS12)
  if(NOT NVN_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "Signing: NVN_SIGN_PKCS12 needs NVN_SIGN_PASSWORD_FILE, the file holding its password")
  endif()
  set(nvn_sign_files ${NVN_SIGN_PKCS12} ${NVN_SIGN_PASSWORD_FILE})
  set(NVN_SIGN_ARGS -pkcs12 ${NVN_SIGN_PKCS12} -readpass ${NVN_SIGN_PASSWORD_FILE})
elseif(NVN_SIGN_CERT OR NVN_SIGN_KEY)
  if(NOT NVN_SIGN_CERT OR NOT NVN_SIGN_KEY)
    message(FATAL_ERROR "Signing: NVN_SIGN_CERT and NVN_SIGN_KEY go together")
  endif()
  if(NVN_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "Signing: NVN_SIGN_PASSWORD_FILE belongs to NVN_SIGN_PKCS12; the PEM key is unencrypted")
  endif()
  set(nvn_sign_files ${NVN_SIGN_CERT} ${NVN_SIGN_KEY})
  set(NVN_SIGN_ARGS -certs ${NVN_SIGN_CERT} -key ${NVN_SIGN_KEY})
elseif(NVN_SIGN_PASSWORD_FILE OR NVN_SIGN_TIMESTAMP_URL)
  message(FATAL_ERROR "Signing: NVN_SIGN_PASSWORD_FILE and NVN_SIGN_TIMESTAMP_URL need a certificate")
endif()

if(nvn_sign_files)
  foreach(file ${nvn_sign_files})
    if(NOT IS_ABSOLUTE ${file} OR NOT EXISTS ${file} OR IS_DIRECTORY ${file})
      message(FATAL_ERROR "Signing: ${file} is no file (an absolute path is needed)")
    endif()
  endforeach()
  find_program(NVN_OSSLSIGNCODE osslsigncode)
  if(NOT NVN_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing: osslsigncode (Debian's osslsigncode) signs the files; it is not installed")
  endif()
  set(NVN_SIGNING ON)
  # The signature names the product; Windows shows it in the elevation prompt of the installer.
  list(APPEND NVN_SIGN_ARGS -h sha256 -n ${NVN_PRODUCT_NAME})
  if(NVN_SIGN_TIMESTAMP_URL)
    list(APPEND NVN_SIGN_ARGS -ts ${NVN_SIGN_TIMESTAMP_URL})
  endif()
  set(NVN_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/cmake/sign-file.sh ${NVN_OSSLSIGNCODE})
  set(NVN_SIGN_DEPENDS ${nvn_sign_files})
  message(STATUS "Signing: the exe, the setup DLL and the installer are signed with "
                 "${NVN_SIGN_CERT}${NVN_SIGN_PKCS12}")
else()
  message(NOTICE "Signing: no certificate given, so the exe, the setup DLL and the installer are unsigned")
endif()

# nvn_sign(target): signs the target's file after each link, after the steps added before
# this call (the debug split), so that the signature covers the bytes that ship. A new
# certificate at the same path links and signs again.
function(nvn_sign target)
  if(NOT NVN_SIGNING)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${NVN_SIGN_COMMAND} $<TARGET_FILE:${target}> ${NVN_SIGN_ARGS}
    COMMENT "Signing ${target}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${NVN_SIGN_DEPENDS})
endfunction()
