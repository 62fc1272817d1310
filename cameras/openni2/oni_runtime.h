// OpenNI2 in use: the library opened (oni_library.h) and initialised, once
// for the process. It is never shut down: OpenNI2 unloads its drivers on
// oniShutdown, and Debian's .oni driver leaks what its loading made and
// crashes when the shutdown follows the closing of a recording too closely;
// a process that uses a depth camera keeps its framework up, as OpenNI2's
// own programs do.
#ifndef VANTU_OPENNI2_ONI_RUNTIME_H
#define VANTU_OPENNI2_ONI_RUNTIME_H

#include <string>

#include "oni_api.h"

namespace vtu_oni {

// OpenNI2 ready for use, or null with *error saying why it cannot be used
// (not installed, not loadable, lacking a function, or refusing to
// initialise: its own reason). A refusal is tried again at the next call.
// Any thread.
const Api* InitialisedOpenNI2(std::string* error) noexcept;

// OpenNI2's own description of its last failure, trimmed; "" when none.
std::string LastError(const Api& api);

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_ONI_RUNTIME_H
