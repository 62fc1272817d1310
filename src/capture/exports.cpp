// The two exports that make and unmake camera objects.
#include <new>

#include "camera.h"

extern "C" VTU_API IVantu* VTU_CALL VTU_CreateInstance(IEventCallback* sink) {
    // Null when memory for the object cannot be had, its stop event
    // included: without one, every worker would open a session, find its
    // stop poll failing and end before its first frame. Nothing is thrown.
    Vantu* camera = new (std::nothrow) Vantu(sink);
    if (camera && !camera->HasStopEvent()) {
        camera->Destroy();
        return nullptr;
    }
    return camera;
}

// The object dies through the first entry of its table, which only the
// library can reach: every IVantu it hands out is a Vantu.
extern "C" VTU_API void VTU_CALL VTU_DestroyInstance(IVantu* camera) {
    if (camera) static_cast<Vantu*>(camera)->Destroy();
}
