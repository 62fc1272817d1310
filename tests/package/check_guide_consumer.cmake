# The host guide's CMake lines are what the consumer test builds its host
# with: its first CMake block must be the consumer's find_package line
# followed by consumer/host.cmake, word for word.
#   cmake -DGUIDE=<host-guide.md> -DCONSUMER=<consumer folder> -P check_guide_consumer.cmake
file(READ ${GUIDE} guide)
file(READ ${CONSUMER}/host.cmake host)
set(expected "find_package(vantu 0.1 REQUIRED)\n${host}")
string(FIND "${guide}" "```cmake\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${GUIDE} has no CMake block")
endif()
math(EXPR start "${start} + 9")
string(SUBSTRING "${guide}" ${start} -1 rest)
string(FIND "${rest}" "```\n" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL expected)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/guide_block.cmake "${block}")
  message(FATAL_ERROR "The host guide's CMake block differs from the consumer's find_package line and "
                      "${CONSUMER}/host.cmake (the block is in ${CMAKE_CURRENT_BINARY_DIR}/guide_block.cmake)")
endif()
message(STATUS "ok: the host guide's CMake lines are the consumer's")
