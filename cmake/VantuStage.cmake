# vantu_stage(<folder> [RUNTIME <target>] [DEPENDS_OF <targets>...])
#
# Makes <folder> hold a copy of the vantu library under the name hosts load
# it by (vantu.dll, libvantu.so, and its SONAME for programs linked to it)
# and, when RUNTIME is given, that runtime module under the file name the
# library looks for, exactly as a host would install them side by side. The
# copies are refreshed whenever the library or the runtime is rebuilt, as part
# of building the targets given to DEPENDS_OF (the programs that use the
# folder).
function(vantu_stage folder)
  cmake_parse_arguments(ARG "" "RUNTIME" "DEPENDS_OF" ${ARGN})
  string(MAKE_C_IDENTIFIER "${folder}" _id)
  set(_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vantu> ${folder}/${VANTU_LIBRARY_FILE_NAME})
  if(NOT WIN32)
    list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E create_symlink ${VANTU_LIBRARY_FILE_NAME}
                                  ${folder}/$<TARGET_SONAME_FILE_NAME:vantu>)
  endif()
  set(_deps vantu)
  if(ARG_RUNTIME)
    list(APPEND _commands
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${ARG_RUNTIME}>
              ${folder}/${VANTU_RUNTIME_FILE_NAME})
    list(APPEND _deps ${ARG_RUNTIME})
  endif()
  add_custom_target(stage_${_id} ALL ${_commands} DEPENDS ${_deps} VERBATIM)
  foreach(_program IN LISTS ARG_DEPENDS_OF)
    add_dependencies(${_program} stage_${_id})
  endforeach()
endfunction()

# The library's file name as hosts load it, and the runtime module's beside it.
if(WIN32)
  set(VANTU_LIBRARY_FILE_NAME "vantu.dll")
  set(VANTU_RUNTIME_FILE_NAME "vantu_sdk_runtime.dll")
else()
  set(VANTU_LIBRARY_FILE_NAME "libvantu.so")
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

# vantu_version_resource(<target> <file name> <description>): gives the
# module a VERSIONINFO resource with the project's version, the file name it
# ships under and what it is.
function(vantu_version_resource target file description)
  set(VANTU_RC_FILE ${file})
  set(VANTU_RC_DESCRIPTION ${description})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
