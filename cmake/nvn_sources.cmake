# Source collection for one folder: portable files, item-handler subfolders, and the
# files of the platform folder that matches the target (win32/ or posix/).
function(nvn_collect_sources dir out)
  file(GLOB portable CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp
       ${CMAKE_SOURCE_DIR}/${dir}/agent/*.cpp
       ${CMAKE_SOURCE_DIR}/${dir}/common/*.cpp)
  file(GLOB platform CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${NVN_PLATFORM_DIR}/*.cpp)
  set(${out} ${portable} ${platform} PARENT_SCOPE)
endfunction()
