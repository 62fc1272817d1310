#include "events.h"

namespace vtu {

void RaiseEvent(IEventCallback* sink, IVantu* sender, int32_t code, int64_t param1,
                int64_t param2) {
    try {
        sink->OnEvent(sender, code, param1, param2);
    } catch (...) {
        // What the host's sink does is not inspected.
    }
}

}  // namespace vtu
