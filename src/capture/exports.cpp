// The two exports that make and unmake camera objects.
#include <new>

#include "camera.h"

extern "C" VTU_API IVantu* VTU_CreateInstance(IEventCallback* sink) {
    // Null when memory for the object cannot be had, its stop event
    // included: without one, every worker would open a session, find its
    // stop poll failing and end before its first frame. Nothing is thrown.
    Vantu* camera = new (std::nothrow) Vantu(sink);
    if (camera && !camera->HasStopEvent()) {
        delete camera;
        return nullptr;
    }
    return camera;
}

extern "C" VTU_API void VTU_DestroyInstance(IVantu* camera) { delete camera; }
