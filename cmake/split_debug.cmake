# nvn_split_debug(target): the shipped file without its debug information. After each link
# the DWARF sections and the symbols go to <name>.debug beside the output, the output is
# stripped and names that file in its .gnu_debuglink section, so that a debugger given a
# crash dump of the stripped file still finds every symbol and line.
function(nvn_split_debug target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "objcopy and strip of the toolchain split the debug information off ${target}")
  endif()
  set(file $<TARGET_FILE:${target}>)
  set(debug $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${debug}
    COMMAND ${CMAKE_STRIP} --strip-all ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} ${file}
    COMMENT "Splitting the debug information off ${target}"
    VERBATIM)
endfunction()
