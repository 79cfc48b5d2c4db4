# Libraries from folders: the source collection of one folder (portable files, item-handler
# subfolders, and the files of the platform folder that matches the target, win32/ or posix/),
# and one static library per folder with the libraries it builds on.
function(nvn_collect_sources dir out)
  file(GLOB portable CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp
       ${CMAKE_SOURCE_DIR}/${dir}/agent/*.cpp
       ${CMAKE_SOURCE_DIR}/${dir}/common/*.cpp)
  file(GLOB platform CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${NVN_PLATFORM_DIR}/*.cpp)
  set(${out} ${portable} ${platform} PARENT_SCOPE)
endfunction()

# nvn_library(name [dependency...] [DIR folder] [SYSTEM import-library...])
# A static library of the folder src/libs/<name> (or DIR), linked with the libraries below it.
# A static archive only pulls the objects something asks for, so each library also gets a
# small program that links all of its objects with nothing but its declared dependencies:
# a call to a library that is not below it leaves an undefined symbol and fails the build.
function(nvn_library name)
  cmake_parse_arguments(arg "" "DIR" "SYSTEM" ${ARGN})
  if(NOT arg_DIR)
    set(arg_DIR src/libs/${name})
  endif()
  nvn_collect_sources(${arg_DIR} srcs)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")

  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src/libs ${CMAKE_SOURCE_DIR}/src
                             ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})
  if(WIN32 AND arg_SYSTEM)
    target_link_libraries(${name} PUBLIC ${arg_SYSTEM})
  endif()

  # The fuzz build links only its fuzz targets with the sanitizer runtime; the other two
  # builds check the layering.
  if(NOT NVN_FUZZ)
    add_executable(${name}_layering ${CMAKE_SOURCE_DIR}/cmake/layering_check.cpp)
    target_link_libraries(${name}_layering PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
    set_target_properties(${name}_layering PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layering)
  endif()
endfunction()
