// Finding and opening the OpenNI2 library, and resolving the functions of
// oni_api.h from it.
//
// Where it is looked for, in this order; the first file found is the one
// used (a broken one is reported, not passed over):
//   Linux     libOpenNI2.so.0 beside this module, by full path; otherwise
//             libOpenNI2.so.0 by name, through the system's library search
//             (the system's folders and LD_LIBRARY_PATH, as for any library
//             a program links to; Debian's libopenni2-0 puts it there).
//   Windows   OpenNI2.dll beside this module, then in the folder that
//             OpenNI2's installer records in OPENNI2_REDIST64 (64-bit
//             module) or OPENNI2_REDIST (32-bit module), by full path only:
//             never the current folder, PATH or the default search order.
//             Its own dependencies are looked for in its folder first.
#ifndef VANTU_OPENNI2_ONI_LIBRARY_H
#define VANTU_OPENNI2_ONI_LIBRARY_H

#include <string>

#include "oni_api.h"

namespace vtu_oni {

// The library's table of functions, the library opened on the first call
// that finds it usable and kept for the life of the process. Null when there
// is no usable library; *error then says which file was tried and why it
// failed (cannot be loaded: the system's reason; or the first function it
// lacks). A later call looks again. Any thread.
const Api* OpenLibrary(std::string* error) noexcept;

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_ONI_LIBRARY_H
