// The two exports that make and unmake camera objects.
#include <new>

#include "camera.h"

extern "C" VTU_API IVantu* VTU_CreateInstance(IEventCallback* sink) {
    // Null when memory for the object cannot be had; nothing is thrown.
    return new (std::nothrow) Vantu(sink);
}

extern "C" VTU_API void VTU_DestroyInstance(IVantu* camera) { delete camera; }
