# What `cmake --install` puts where, in the layout hosts expect:
#   include/                 vantu.h, vantu_sdk_runtime.h
#   bin/                     (with the tools) vantu_demo, minimal_host
#   bin/vantu.dll            (Windows)  beside it the runtime module of the
#                                       "camera" component
#   lib/libvantu.dll.a, lib/vantu.lib   (Windows) import libraries
#   lib/libvantu.so*         (elsewhere) beside it the runtime module
#   lib/cmake/vantu/         vantuConfig.cmake, its version file, vantu::vantu
#   lib/pkgconfig/vantu.pc
# Components: "library" (what a host ships), "development" (headers, import
# libraries, CMake and pkg-config files), "camera" (the simulated camera under
# the runtime module's name, where the library looks for it, and the fault
# camera and the OpenNI2 camera under their own), "tools" (the
# sample host and the README's host). A whole install (no component named)
# writes the debug information of each shipped module beside it as
# <file>.debug, which scripts/package.sh moves into the debug archives; the
# install of one component, such as "library" for what a host ships, writes
# none.
include(CMakePackageConfigHelpers)

install(TARGETS vantu EXPORT vantuTargets
  RUNTIME DESTINATION bin COMPONENT library
  LIBRARY DESTINATION lib COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION lib COMPONENT development)
install(FILES include/vantu.h include/vantu_sdk_runtime.h DESTINATION include COMPONENT development)
if(MINGW)
  install(FILES ${VANTU_MSVC_IMPORT_LIB} DESTINATION lib COMPONENT development)
  set(_vantu_library_folder bin)
else()
  set(_vantu_library_folder lib)
endif()

# The shipped modules carry no debug information or symbol table: both go to
# <file>.debug beside them, which each module names
# (.gnu_debuglink) so that debuggers find it. objcopy writes the time into a
# PE header it rewrites unless SOURCE_DATE_EPOCH says otherwise: 0, as the
# linker leaves it, so that the installed DLL is the same in every build.
function(vantu_install_split_debug folder file component)
  if(NOT CMAKE_OBJCOPY)
    return()
  endif()
  install(CODE "
    set(_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
    set(ENV{SOURCE_DATE_EPOCH} 0)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug ${file} ${file}.debug
                    WORKING_DIRECTORY \"\${_folder}\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --add-gnu-debuglink=${file}.debug ${file}
                    WORKING_DIRECTORY \"\${_folder}\" COMMAND_ERROR_IS_FATAL ANY)
    unset(ENV{SOURCE_DATE_EPOCH})
    if(NOT \"\${CMAKE_INSTALL_COMPONENT}\" STREQUAL \"\")
      file(REMOVE \"\${_folder}/${file}.debug\")
    endif()"
    COMPONENT ${component})
endfunction()
vantu_install_split_debug(${_vantu_library_folder} $<TARGET_FILE_NAME:vantu> library)

if(TARGET vantu_sim_runtime)
  install(FILES $<TARGET_FILE:vantu_sim_runtime> DESTINATION ${_vantu_library_folder}
    RENAME ${VANTU_RUNTIME_FILE_NAME} COMPONENT camera)
  vantu_install_split_debug(${_vantu_library_folder} ${VANTU_RUNTIME_FILE_NAME} camera)
endif()
# The fault camera beside it under its own name: a host developer copies it
# over the runtime module's name to use it.
if(TARGET vantu_fault_camera)
  install(FILES $<TARGET_FILE:vantu_fault_camera> DESTINATION ${_vantu_library_folder} COMPONENT camera)
  vantu_install_split_debug(${_vantu_library_folder} $<TARGET_FILE_NAME:vantu_fault_camera> camera)
endif()
# The OpenNI2 camera beside them under its own name: a host copies it over
# the runtime module's name to use a depth camera through OpenNI2
# (docs/openni2-camera.md).
if(TARGET vantu_openni2)
  install(FILES $<TARGET_FILE:vantu_openni2> DESTINATION ${_vantu_library_folder} COMPONENT camera)
  vantu_install_split_debug(${_vantu_library_folder} $<TARGET_FILE_NAME:vantu_openni2> camera)
endif()

# The sample host and the README's host ("tools"): on Windows beside the DLL,
# which they load from their own folder; elsewhere in bin/.
foreach(_tool vantu_demo vantu_minimal_host)
  if(TARGET ${_tool})
    install(TARGETS ${_tool} RUNTIME DESTINATION bin COMPONENT tools)
    vantu_install_split_debug(bin $<TARGET_FILE_NAME:${_tool}> tools)
  endif()
endforeach()

set(_cmake_folder lib/cmake/vantu)
install(EXPORT vantuTargets NAMESPACE vantu:: DESTINATION ${_cmake_folder} COMPONENT development)
configure_package_config_file(cmake/vantuConfig.cmake.in ${PROJECT_BINARY_DIR}/vantuConfig.cmake
  INSTALL_DESTINATION ${_cmake_folder})
# Before 1.0 a minor version may change the binary form; from 1.0 on, only a
# major one.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_compatibility SameMinorVersion)
else()
  set(_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantuConfigVersion.cmake
  COMPATIBILITY ${_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/vantuConfig.cmake ${PROJECT_BINARY_DIR}/vantuConfigVersion.cmake
  DESTINATION ${_cmake_folder} COMPONENT development)

configure_file(cmake/vantu.pc.in ${PROJECT_BINARY_DIR}/vantu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vantu.pc DESTINATION lib/pkgconfig COMPONENT development)
