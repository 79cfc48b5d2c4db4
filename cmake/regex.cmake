# POSIX regular expressions: the C library's own on the native build. The Windows C
# runtime has none; the GNU implementation is generated from gnulib into the build tree.
find_package(Threads REQUIRED)
add_library(nvn_regex INTERFACE)

if(WIN32)
  find_program(NVN_GNULIB_TOOL gnulib-tool REQUIRED)
  foreach(tool autoconf automake aclocal autoheader make)
    find_program(NVN_${tool}_PROGRAM ${tool} REQUIRED)
  endforeach()

  set(nvn_gnulib_dir ${CMAKE_BINARY_DIR}/gnulib-regex)
  set(nvn_gnulib_lib ${nvn_gnulib_dir}/build/gllib/libgnu.a)
  set(nvn_gnulib_header ${nvn_gnulib_dir}/include/regex.h)
  file(MAKE_DIRECTORY ${nvn_gnulib_dir}/include)

  # Runs once per build tree (about half a minute); afterwards only when the script changes
  # or its outputs are gone.
  add_custom_command(
    OUTPUT ${nvn_gnulib_lib} ${nvn_gnulib_header}
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/gnulib-regex.sh ${nvn_gnulib_dir}
            ${CMAKE_C_COMPILER} ${CMAKE_AR} ${CMAKE_RANLIB}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gnulib-regex.sh
    COMMENT "Generating and building gnulib's regex module for Windows"
    VERBATIM)
  add_custom_target(nvn_gnulib_regex DEPENDS ${nvn_gnulib_lib} ${nvn_gnulib_header})

  add_dependencies(nvn_regex nvn_gnulib_regex)
  target_include_directories(nvn_regex INTERFACE ${nvn_gnulib_dir}/include)
  target_link_libraries(nvn_regex INTERFACE ${nvn_gnulib_lib})
endif()
