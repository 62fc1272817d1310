# A document's code is the code the tests build, word for word: its first
# code block of a language must be FIRST_LINE (when given) followed by FILE.
# The README's host is examples/minimal_host.cpp; the host guide's CMake
# lines are the consumer's find_package line and consumer/host.cmake.
#   cmake -DDOC=<file.md> -DLANG=cpp|cmake -DFILE=<file> [-DFIRST_LINE=<line>] -P check_doc_block.cmake
file(READ ${DOC} doc)
file(READ ${FILE} expected)
if(DEFINED FIRST_LINE)
  set(expected "${FIRST_LINE}\n${expected}")
endif()
set(fence "```${LANG}\n")
string(FIND "${doc}" "${fence}" start)
if(start LESS 0)
  message(FATAL_ERROR "${DOC} has no ${LANG} block")
endif()
string(LENGTH "${fence}" fence_length)
math(EXPR start "${start} + ${fence_length}")
string(SUBSTRING "${doc}" ${start} -1 rest)
string(FIND "${rest}" "```\n" end)
string(SUBSTRING "${rest}" 0 ${end} block)
if(NOT block STREQUAL expected)
  get_filename_component(name ${FILE} NAME)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc_block_${name} "${block}")
  message(FATAL_ERROR "The first ${LANG} block of ${DOC} differs from ${FILE} "
                      "(the block is in ${CMAKE_CURRENT_BINARY_DIR}/doc_block_${name})")
endif()
message(STATUS "ok: the first ${LANG} block of ${DOC} is ${FILE}")
