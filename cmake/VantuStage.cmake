# vantu_stage(<folder> [RUNTIME <target>] [DEPENDS_OF <target>])
#
# Makes <folder> hold a copy of the vantu library and, when RUNTIME is given,
# that runtime module under the file name the library looks for, exactly as a
# host would install them side by side. The copies are refreshed whenever the
# library or the runtime is rebuilt, as part of building <target> given to
# DEPENDS_OF (the program that uses the folder).
function(vantu_stage folder)
  cmake_parse_arguments(ARG "" "RUNTIME;DEPENDS_OF" "" ${ARGN})
  string(MAKE_C_IDENTIFIER "${folder}" _id)
  set(_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantu> ${folder}/)
  set(_deps vantu)
  if(ARG_RUNTIME)
    list(APPEND _commands
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${ARG_RUNTIME}>
              ${folder}/${VANTU_RUNTIME_FILE_NAME})
    list(APPEND _deps ${ARG_RUNTIME})
  endif()
  add_custom_target(stage_${_id} ALL ${_commands} DEPENDS ${_deps} VERBATIM)
  if(ARG_DEPENDS_OF)
    add_dependencies(${ARG_DEPENDS_OF} stage_${_id})
  endif()
endfunction()

# The runtime module's file name beside the library.
if(WIN32)
  set(VANTU_RUNTIME_FILE_NAME "vantu_sdk_runtime.dll")
else()
  set(VANTU_RUNTIME_FILE_NAME "libvantu_sdk_runtime.so")
endif()

# vantu_runtime_module(<target> <sources...>): a shared library that
# implements the SDK runtime contract (include/vantu_sdk_runtime.h).
function(vantu_runtime_module target)
  add_library(${target} SHARED ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  if(MINGW)
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
endfunction()
