// The fault camera's SDK objects: a session and sense manager that stand in
// front of the simulator's own and break, as the plan says, the calls a
// camera object makes. Everything the plan leaves alone goes through to the
// simulator unchanged, so frames are the simulator's scene or footage.
#ifndef VANTU_FAULT_OBJECTS_H
#define VANTU_FAULT_OBJECTS_H

#include <memory>

#include "script.h"
#include "vantu_sdk_runtime.h"

namespace vfault {

// Wraps `inner` (taking over its reference); null, with `inner` released,
// when there is no memory. Never throws.
PXCSession* WrapSession(PXCSession* inner, std::shared_ptr<const Plan> plan) noexcept;

}  // namespace vfault

#endif  // VANTU_FAULT_OBJECTS_H
