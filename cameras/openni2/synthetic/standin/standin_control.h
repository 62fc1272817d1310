// What the stand-in OpenNI2.dll tells its tests besides OpenNI2's own C API:
// how many of the objects it hands out are alive, so a test can check that
// the camera module gave back every frame, stream, device and list. A test
// loads OpenNI2.dll by the very path the module loads it from (one instance)
// and resolves VTU_STANDIN_COUNTS_NAME.
#ifndef VANTU_OPENNI2_STANDIN_CONTROL_H
#define VANTU_OPENNI2_STANDIN_CONTROL_H

#include <stdint.h>

#define VTU_STANDIN_COUNTS_NAME "VtuOpenNI2Standin_Counts"

extern "C" {

struct VtuStandinCounts {
    int32_t initialized;      // oniInitialize calls not yet matched by oniShutdown
    int32_t devicesOpen;      // opened and not closed
    int32_t streamsLive;      // created and not destroyed
    int32_t framesLive;       // read (or added to) and not released
    int32_t deviceListsLive;  // from oniGetDeviceList, not released
    int32_t devicesOpened;    // oniDeviceOpen calls that opened a device
    int32_t framesRead;       // oniStreamReadFrame calls that gave a frame
    int32_t badHandles;       // calls with a handle or frame not (or no longer) live
    int64_t deviceFrame;      // the listed device's frame clock now; -1 before its streams started
};

typedef void (*VtuStandinCountsFn)(VtuStandinCounts* out);

}  // extern "C"

#endif  // VANTU_OPENNI2_STANDIN_CONTROL_H
