// The camera SDK as the capture engine sees it: the objects it uses, with
// exactly the operations it calls, and the constants it passes.
//
// These are abstract classes. An SDK runtime module (the real SDK's adapter,
// the simulated camera, or a test runtime) implements them; the engine reaches
// the first object only through PXCSession::CreateInstance (runtime_loader.cpp).
//
// Conventions: statuses are signed 32-bit, negative means failure and only the
// sign is looked at. Sessions, sense managers and images are reference counted
// by the runtime and given back with Release(); the segmentation module and its
// segmentation interface are looked up only and never released.
#ifndef VANTU_SDK_PXC_H
#define VANTU_SDK_PXC_H

#include <cstddef>
#include <cstdint>

typedef int32_t pxcStatus;
typedef int32_t pxcUID;

namespace pxc {
constexpr pxcStatus kStatusNoError = 0;
constexpr pxcUID kSenseManagerId = 0x54555050;  // identifier of the sense manager
constexpr pxcUID kSeg3DId = 0x31494753;         // 3D segmentation, bytes "SGI1"
constexpr int32_t kPixelFormatRgb32 = 0x00010002;  // 4 bytes a pixel, 4th = segmentation
constexpr int32_t kAccessReadWrite = 3;
}  // namespace pxc

// Describes an implementation to create; the engine always passes none.
struct PXCImplDesc;
// Receives pipeline callbacks; the engine always passes none.
class PXCSenseHandler;

// Module description for enabling a module: all zero but the first entry of
// its list of module identifiers.
struct PXCModuleDesc {
    uint8_t reserved0[32];
    int32_t moduleIds[4];
    uint8_t reserved1[608 - 32 - 4 * 4];
};
static_assert(sizeof(PXCModuleDesc) == 608, "module description is 608 bytes");
static_assert(offsetof(PXCModuleDesc, moduleIds) == 32, "module identifier at byte 32");

// Image information: the first two fields are what the engine relies on.
struct PXCImageInfo {
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t reserved;
};
static_assert(sizeof(PXCImageInfo) == 16, "image information is 16 bytes");

// Image access data filled by AcquireAccess: plane 0 and its row pitch.
struct PXCImageData {
    int32_t format;
    int32_t pitches[4];
    uint8_t* planes[4];
};

class PXCImage {
public:
    // Fills width, height (and what else the runtime knows) of the image.
    virtual void QueryInfo(PXCImageInfo* info) = 0;
    // Opens the pixel data: access mode, pixel format, option; fills `data`.
    virtual pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t options,
                                    PXCImageData* data) = 0;
    // Closes what AcquireAccess opened (also after a refused access).
    virtual void ReleaseAccess(PXCImageData* data) = 0;
    // Gives back the caller's reference.
    virtual void Release() = 0;

protected:
    ~PXCImage() = default;
};

// The 3D segmentation interface of the segmentation module.
class PXC3DSeg {
public:
    // The segmented image of the current frame, owned by the caller, or null.
    virtual PXCImage* AcquireSegmentedImage() = 0;

protected:
    ~PXC3DSeg() = default;
};

// The 3D segmentation module enabled on a sense manager.
class PXCSegModule {
public:
    // The module's segmentation interface with that identifier, or null.
    virtual PXC3DSeg* QueryInterface(pxcUID id) = 0;

protected:
    ~PXCSegModule() = default;
};

class PXCSenseManager {
public:
    // Enables the module with identifier `id`, described by `desc`.
    virtual pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) = 0;
    // Initialises the pipeline; `handler` may be null.
    virtual pxcStatus Init(PXCSenseHandler* handler) = 0;
    // Waits for the next frame; timeout -1 waits without limit. On success a
    // frame is held until ReleaseFrame.
    virtual pxcStatus AcquireFrame(bool ifall, int32_t timeout) = 0;
    // The enabled module with that identifier, or null.
    virtual PXCSegModule* QueryModule(pxcUID id) = 0;
    // Lets go of the frame held since AcquireFrame.
    virtual void ReleaseFrame() = 0;
    // Stops the pipeline.
    virtual void Close() = 0;
    // Gives back the caller's reference.
    virtual void Release() = 0;

protected:
    ~PXCSenseManager() = default;
};

class PXCSession {
public:
    // A new session from the SDK runtime beside the vantu library, or null
    // when there is no usable runtime. Thread-safe.
    static PXCSession* CreateInstance();

    // Creates a sense manager; `out` is set, or left as it was.
    virtual pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                         PXCSenseManager** out) = 0;
    // Gives back the caller's reference.
    virtual void Release() = 0;

protected:
    ~PXCSession() = default;
};

#endif  // VANTU_SDK_PXC_H
