# POSIX regular expressions: the GNU implementation, generated from gnulib into the build
# tree for every build (the Windows C runtime has none, and the native builds use the same
# code so that the sanitizers and the fuzzer test what ships). Its allocations are routed
# to the counting allocator of nvncommon/regexp_alloc.cpp.
find_package(Threads REQUIRED)
add_library(nvn_regex INTERFACE)

find_program(NVN_GNULIB_TOOL gnulib-tool REQUIRED)
foreach(tool autoconf automake aclocal autoheader make)
  find_program(NVN_${tool}_PROGRAM ${tool} REQUIRED)
endforeach()
foreach(tool CMAKE_NM CMAKE_OBJCOPY)
  if(NOT ${tool})
    message(FATAL_ERROR "gnulib's regex needs ${tool}, which this toolchain does not name")
  endif()
endforeach()

# The code generation flags of the build (sanitizers, sections) apply to the library too;
# the warning options are the project's own.
get_directory_property(nvn_regex_options COMPILE_OPTIONS)
list(FILTER nvn_regex_options INCLUDE REGEX "^-f")
if(WIN32)
  set(nvn_regex_target windows)
else()
  set(nvn_regex_target native)
endif()

set(nvn_gnulib_dir ${CMAKE_BINARY_DIR}/gnulib-regex)
set(nvn_gnulib_lib ${nvn_gnulib_dir}/libnvnregex.a)
set(nvn_gnulib_header ${nvn_gnulib_dir}/include/regex.h)
set(nvn_regex_shape ${CMAKE_SOURCE_DIR}/src/libs/nvncommon/regexp_shape.c)
file(MAKE_DIRECTORY ${nvn_gnulib_dir}/include)

# Runs once per build tree (a minute or two); afterwards only when the script or the
# inspection source changes, or its outputs are gone.
add_custom_command(
  OUTPUT ${nvn_gnulib_lib} ${nvn_gnulib_header}
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/gnulib-regex.sh ${nvn_gnulib_dir} ${nvn_regex_target}
          ${CMAKE_C_COMPILER} ${CMAKE_AR} ${CMAKE_RANLIB} ${CMAKE_NM} ${CMAKE_OBJCOPY}
          ${nvn_regex_shape} ${nvn_regex_options}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gnulib-regex.sh ${nvn_regex_shape}
  COMMENT "Generating and building gnulib's regex module"
  VERBATIM)
add_custom_target(nvn_gnulib_regex DEPENDS ${nvn_gnulib_lib} ${nvn_gnulib_header})

add_dependencies(nvn_regex nvn_gnulib_regex)
target_include_directories(nvn_regex INTERFACE ${nvn_gnulib_dir}/include)
target_link_libraries(nvn_regex INTERFACE ${nvn_gnulib_lib} Threads::Threads)
