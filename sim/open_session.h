// Opening a simulated camera session with the simulator's settings of the
// moment: the scene, or the playback folder when one is set.
#ifndef VANTU_SIM_OPEN_SESSION_H
#define VANTU_SIM_OPEN_SESSION_H

#include "vantu_sdk_runtime.h"

namespace vsim {

// A new session (one reference), or null when there is no camera to offer (a
// playback folder without a usable file) or no memory. Never throws; any
// thread.
PXCSession* OpenSession() noexcept;

}  // namespace vsim

#endif  // VANTU_SIM_OPEN_SESSION_H
