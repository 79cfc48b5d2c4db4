# Run by the build (cmake -P) before the program is compiled: writes the commit the build
# comes from into OUTPUT as NVN_BUILD_REVISION, the short hash with "-dirty" when tracked
# files have uncommitted changes. The file is rewritten only when that text changes, so a
# build at the same revision compiles nothing again and a new revision recompiles only the
# files that include it.
# usage: cmake -DSOURCE_DIR=top -DOUTPUT=file -P revision.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=top -DOUTPUT=file -P revision.cmake")
endif()

# "unknown" is for a tree that is no checkout, such as an unpacked source archive (one
# unpacked inside another project's checkout included); in a checkout, a git that cannot
# answer is an error rather than a build without its revision.
set(revision "unknown")
if(EXISTS ${SOURCE_DIR}/.git)
  find_program(NVN_GIT git)
  if(NOT NVN_GIT)
    message(FATAL_ERROR "${SOURCE_DIR} is in a git checkout, but git is not installed to tell its revision")
  endif()
  execute_process(COMMAND ${NVN_GIT} rev-parse --short HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE revision ERROR_VARIABLE error RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR revision STREQUAL "")
    message(FATAL_ERROR "git rev-parse in ${SOURCE_DIR} failed: ${error}")
  endif()
  # Untracked files do not count; the optional lock is left alone so that the build never
  # writes the index while someone else works in the tree.
  execute_process(COMMAND ${NVN_GIT} --no-optional-locks status --porcelain --untracked-files=no
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE changes ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git status in ${SOURCE_DIR} failed: ${error}")
  endif()
  if(NOT changes STREQUAL "")
    string(APPEND revision "-dirty")
  endif()
endif()

set(content "/* The commit this build comes from, written by the build when it changes. */
#define NVN_BUILD_REVISION \"${revision}\"
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
