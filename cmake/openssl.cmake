# OpenSSL: Debian's libssl-dev for the native builds; for Windows the static libraries that
# scripts/openssl-mingw.sh builds from Debian's source package into the build tree.
if(WIN32)
  # The scripts' own variable names the top of another tree's build, to share one.
  if(DEFINED ENV{NVN_OPENSSL_MINGW_DIR})
    set(nvn_default_prefix $ENV{NVN_OPENSSL_MINGW_DIR}/install)
  else()
    set(nvn_default_prefix ${CMAKE_SOURCE_DIR}/build/openssl-mingw/install)
  endif()
  set(NVN_OPENSSL_MINGW_DIR ${nvn_default_prefix} CACHE PATH
      "Prefix of OpenSSL built for MinGW-w64 (scripts/openssl-mingw.sh)")
  foreach(lib ssl crypto)
    if(NOT EXISTS ${NVN_OPENSSL_MINGW_DIR}/lib/lib${lib}.a)
      message(FATAL_ERROR "${NVN_OPENSSL_MINGW_DIR}/lib/lib${lib}.a is missing: run scripts/openssl-mingw.sh")
    endif()
  endforeach()
  add_library(OpenSSL::Crypto STATIC IMPORTED)
  set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${NVN_OPENSSL_MINGW_DIR}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${NVN_OPENSSL_MINGW_DIR}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")
  add_library(OpenSSL::SSL STATIC IMPORTED)
  set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION ${NVN_OPENSSL_MINGW_DIR}/lib/libssl.a
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
else()
  find_package(OpenSSL 3.0 REQUIRED)
endif()
