# POSIX regular expressions: the C library's own on the native build. The Windows C
# runtime has none; the GNU implementation is generated from gnulib into the build tree.
find_package(Threads REQUIRED)
add_library(nvn_regex INTERFACE)
