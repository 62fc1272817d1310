find_package(vantu 0.1 REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE vantu::vantu)
if(MINGW)
  # Link the host's own C and C++ runtime and winpthreads in, as vantu.dll
  # does: without it the host needs libstdc++-6.dll, libgcc_s_*.dll and
  # libwinpthread-1.dll beside it and does not start without them.
  #
endif()
