// OpenNI2's C headers (OniCAPI.h and what it includes) for every compiler we
// build with. Their platform header accepts only Visual C++ on Windows; for
// mingw-w64 this gives it what it would have defined there: the functions
// plain C and __cdecl, the callbacks __stdcall, exactly as the Visual C++
// build of OpenNI2.dll declares them.
#ifndef VANTU_OPENNI2_STANDIN_ONI_HEADERS_H
#define VANTU_OPENNI2_STANDIN_ONI_HEADERS_H

#if defined(_WIN32) && !defined(_MSC_VER)
#include <stdint.h>
#define _ONI_PLATFORM_H_
#define ONI_PLATFORM_WIN32 1
#define ONI_PLATFORM_ANDROID_ARM 5
#define ONI_PLATFORM ONI_PLATFORM_WIN32
#define ONI_PLATFORM_STRING "Win32"
#define ONI_STDCALL __stdcall
#define ONI_CALLBACK_TYPE ONI_STDCALL
#define ONI_C_DECL __cdecl
#define ONI_STRINGIFY(n) ONI_STRINGIFY_HELPER(n)
#define ONI_STRINGIFY_HELPER(n) #n
#define ONI_TIMESTAMP ""
// Declarations only: what the stand-in exports its .def file names.
#define ONI_C_API extern "C"
#endif

#include <OniCAPI.h>

#endif  // VANTU_OPENNI2_STANDIN_ONI_HEADERS_H
