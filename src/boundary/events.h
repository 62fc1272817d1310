// Raising an event on a host's sink.
#ifndef VANTU_BOUNDARY_EVENTS_H
#define VANTU_BOUNDARY_EVENTS_H

#include <cstdint>

#include "vantu.h"

namespace vtu {

// Calls sink->OnEvent(sender, code, param1, param2) synchronously on the
// calling (worker) thread. An exception thrown by the host's sink stops here:
// nothing unwinds through the worker.
void RaiseEvent(IEventCallback* sink, IVantu* sender, int32_t code, int64_t param1 = 0,
                int64_t param2 = 0);

}  // namespace vtu

#endif  // VANTU_BOUNDARY_EVENTS_H
