# The README's host is examples/minimal_host.cpp word for word: its first
# C++ block must be the file.
#   cmake -DREADME=<README.md> -DHOST=<minimal_host.cpp> -P check_readme_host.cmake
file(READ ${README} readme)
file(READ ${HOST} host)
string(FIND "${readme}" "```cpp\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${README} has no C++ block")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "```\n" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL host)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_block.cpp "${block}")
  message(FATAL_ERROR "The README's C++ block differs from ${HOST} (it is in ${CMAKE_CURRENT_BINARY_DIR}/readme_block.cpp)")
endif()
message(STATUS "ok: the README's host is ${HOST}")
