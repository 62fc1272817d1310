// The control surface of the fault-injecting SDK runtime, shared by the
// runtime and the tests that drive it.
//
// A test loads the runtime module by the very path the library loads it from,
// so both see one instance, and resolves the functions named below:
//
//   int  VtuFaultRuntime_Configure(const char* script);
//        Replaces the whole behaviour with `script` and zeroes the counters.
//        Returns 1, or 0 (changing nothing) for a word it does not know.
//   void VtuFaultRuntime_ReadCounters(VtuFaultCounters* out);
//   int  VtuFaultRuntime_FirstViolation(char* buffer, int size);
//        Copies the description of the first rule broken since the last
//        Configure (empty when none) and returns its length.
//
// A script is a list of words separated by blanks; anything not named keeps
// its default (everything works, 4 x 3 pattern image, packed rows):
//
//   session=none        no session is created from now on (CreateInstance
//                       in the library gives null)
//   sense_manager=none  CreateSenseManager gives no sense manager
//   enable=fail         EnableModule returns a failure status
//   init=fail           Init returns a failure status
//   acquire=fail        AcquireFrame returns a failure status, holds nothing
//   module=none         QueryModule gives null
//   seg=none            the module's QueryInterface gives null
//   image=none          AcquireSegmentedImage gives null
//   access=refuse       AcquireAccess returns a failure status
//   plane=null          access is granted with no plane 0
//   width=N height=N    what QueryInfo reports (any int32, negative too)
//   pitch=N             plane 0's row pitch; default width * 4
//   fill=pattern|zero_alpha|single
//                       the pixel bytes, see FaultPixelByte
//   single=N            for fill=single: the index (y * width + x) of the
//                       one pixel whose fourth byte is not 0; default 0
//
// An image whose plane would exceed 64 MiB gets a small placeholder plane
// instead: it is meant to be refused before it is read.
#ifndef VANTU_TESTS_FAULT_CONTROL_H
#define VANTU_TESTS_FAULT_CONTROL_H

#include <cstdint>

#define VTU_FAULT_CONFIGURE_NAME "VtuFaultRuntime_Configure"
#define VTU_FAULT_READ_COUNTERS_NAME "VtuFaultRuntime_ReadCounters"
#define VTU_FAULT_FIRST_VIOLATION_NAME "VtuFaultRuntime_FirstViolation"

extern "C" {

// Everything the runtime has seen since the last Configure. "Released"
// counts only the first, valid release of an object; a second one is a
// violation.
struct VtuFaultCounters {
    int32_t sessionRequests;  // createSession calls, answered or not
    int32_t sessionsCreated;
    int32_t sessionsReleased;
    int32_t senseManagersCreated;
    int32_t senseManagersClosed;
    int32_t senseManagersReleased;
    int32_t enableModuleCalls;
    int32_t initCalls;
    int32_t acquireFrameCalls;  // successful or not
    int32_t framesAcquired;     // successful AcquireFrame calls
    int32_t framesReleased;
    int32_t imagesCreated;
    int32_t imagesReleased;
    int32_t accessesOpened;  // AcquireAccess calls, granted or refused
    int32_t accessesReleased;
    // Calls that break the SDK's rules: wrong identifiers, formats or
    // arguments, a second release, use after release, a frame released that
    // is not held, an image looked at while its frame is still held, ...
    int32_t violations;
};

typedef int (*VtuFaultConfigureFn)(const char* script);
typedef void (*VtuFaultReadCountersFn)(VtuFaultCounters* out);
typedef int (*VtuFaultFirstViolationFn)(char* buffer, int size);

}  // extern "C"

namespace vtu_fault {

enum class Fill { kPattern, kZeroAlpha, kSingle };

// Padding bytes past the end of each row, when the pitch is wider than a row.
constexpr uint8_t kPaddingByte = 0xEE;
// The fourth byte of the one segmented pixel of Fill::kSingle.
constexpr uint8_t kSingleAlpha = 0x5A;

// Byte `c` (0..3) of pixel (x, y) of a `width`-wide image. The first three
// bytes vary with position and channel. The fourth: for kPattern it is 0 on
// every third diagonal and varied elsewhere; for kZeroAlpha always 0; for
// kSingle 0 except at pixel index `single`.
inline uint8_t FaultPixelByte(Fill fill, int64_t single, int64_t width, int64_t x, int64_t y,
                              int c) {
    if (c != 3) return static_cast<uint8_t>((x * 29 + y * 53 + c * 71 + 17) & 0xFF);
    switch (fill) {
        case Fill::kPattern:
            return (x + y) % 3 == 0 ? 0 : static_cast<uint8_t>((x * 37 + y * 11 + 1) | 1);
        case Fill::kZeroAlpha:
            return 0;
        case Fill::kSingle:
            return y * width + x == single ? kSingleAlpha : 0;
    }
    return 0;
}

}  // namespace vtu_fault

#endif  // VANTU_TESTS_FAULT_CONTROL_H
