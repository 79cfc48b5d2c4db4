# SQLite: Debian's libsqlite3-dev for the native builds; for Windows the static library that
# scripts/sqlite-mingw.sh builds from Debian's source package into the build tree.
if(WIN32)
  # The scripts' own variable names the top of another tree's build, to share one.
  if(DEFINED ENV{NVN_SQLITE_MINGW_DIR})
    set(nvn_default_prefix $ENV{NVN_SQLITE_MINGW_DIR}/install)
  else()
    set(nvn_default_prefix ${CMAKE_SOURCE_DIR}/build/sqlite-mingw/install)
  endif()
  set(NVN_SQLITE_MINGW_DIR ${nvn_default_prefix} CACHE PATH
      "Prefix of SQLite built for MinGW-w64 (scripts/sqlite-mingw.sh)")
  if(NOT EXISTS ${NVN_SQLITE_MINGW_DIR}/lib/libsqlite3.a)
    message(FATAL_ERROR "${NVN_SQLITE_MINGW_DIR}/lib/libsqlite3.a is missing: run scripts/sqlite-mingw.sh")
  endif()
  add_library(SQLite::SQLite3 STATIC IMPORTED)
  set_target_properties(SQLite::SQLite3 PROPERTIES
    IMPORTED_LOCATION ${NVN_SQLITE_MINGW_DIR}/lib/libsqlite3.a
    INTERFACE_INCLUDE_DIRECTORIES ${NVN_SQLITE_MINGW_DIR}/include)
else()
  find_package(SQLite3 REQUIRED)
endif()
