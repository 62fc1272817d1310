/*
 * vantu_sdk_runtime.h - the contract between the vantu library and an SDK
 * runtime module.
 *
 * The vantu library reaches the camera SDK only through a runtime module: a
 * shared library that implements the objects below. The simulated camera is
 * one; a bridge to the camera vendor's SDK is another. This header is all a
 * runtime module compiles against; with Visual C++ it needs no C++ standard
 * library header.
 *
 * Where the library looks
 *   Only in the folder that holds the vantu library itself, by full path, for
 *   "vantu_sdk_runtime.dll" on Windows ("libvantu_sdk_runtime.so" elsewhere):
 *   never the current directory, PATH or the default search order. On
 *   Windows the module's own dependencies are then looked for in the
 *   module's folder and the system folder only (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
 *   | LOAD_LIBRARY_SEARCH_SYSTEM32): a module that needs a DLL from anywhere
 *   else fails to load, and the library reports the runtime missing (see
 *   "Bridging the vendor's SDK"). The first time a session is wanted (by a
 *   started camera or a probe) the library loads the module, resolves
 *   VtuSdkRuntimeEntry, calls it and checks the record it returns:
 *   `abiVersion` must equal VTU_SDK_RUNTIME_ABI_VERSION and `createSession`
 *   must be set. Otherwise, and when the entry point throws (which it must
 *   not: the library catches a g++ module's exception natively and on
 *   x86-64 Windows; on i686 Windows it ends the process in the module's own
 *   C++ runtime), the module is unloaded and treated as absent (a
 *   started camera reports EVENT_CAMERA_ERROR with the log line
 *   "PXCSession::CreateInstance failed"); while no usable module has been
 *   found every later request loads it and calls its entry point again.
 *   Once accepted the module stays loaded for the life of the process, and
 *   its entry point is not called again.
 *
 * Threads
 *   createSession may be called from any thread, by several at once (probes
 *   run on the host's threads while camera workers run). Everything a
 *   session leads to (its sense manager, module, segmentation interface and
 *   images) is used by the one thread that created the session, one call at
 *   a time; different sessions are used by different threads at the same
 *   time. A frame wait (AcquireFrame with timeout -1) may block as long as
 *   the camera takes; the host's Stop waits for it.
 *
 *   The library loads the module, calls VtuSdkRuntimeEntry and unloads a
 *   refused module under one process-wide lock of its own, which every
 *   request for a session takes. So the module's initialisation
 *   (DllMain, static constructors), VtuSdkRuntimeEntry and its unload code
 *   must not call the vantu library (a probe there would wait for ever) nor
 *   wait for a thread that does; on Windows the OS loader's rules for
 *   DllMain forbid as much already.
 *
 * Who releases what
 *   createSession returns one reference to a new session; the library gives
 *   it back with PXCSession::Release. CreateSenseManager hands out one
 *   reference to a new sense manager, which the library closes (Close) and
 *   releases (Release) before it releases the session. AcquireSegmentedImage
 *   hands out one reference to an image, which the library releases; it
 *   releases the frame (ReleaseFrame) right after taking the image, so the
 *   image must stay readable on its own reference. Modules and segmentation
 *   interfaces (QueryModule, QueryInterface) are borrowed from their sense
 *   manager and never released. Every AcquireAccess, refused or not, is
 *   followed by one ReleaseAccess with the same record.
 *
 * The calls, in the order a camera makes them
 *   createSession                      a session, or null: no camera to offer
 *   PXCSession::CreateSenseManager     (null, pxc::kSenseManagerId, 0, out)
 *                                      sets *out or leaves it null
 *   PXCSenseManager::EnableModule      (pxc::kSeg3DId, description): status
 *   PXCSenseManager::Init              (null): status
 *   then every 100 ms:
 *   PXCSenseManager::AcquireFrame      (false, -1): status; a frame is held
 *   PXCSenseManager::QueryModule       (pxc::kSeg3DId): module or null
 *   PXCSegModule::QueryInterface       (pxc::kSeg3DId): interface or null
 *   PXC3DSeg::AcquireSegmentedImage    image of the held frame, or null
 *   PXCSenseManager::ReleaseFrame
 *   PXCImage::QueryInfo                width and height, in pixels
 *   PXCImage::AcquireAccess            (3, pxc::kPixelFormatRgb32, 0, data):
 *                                      status; plane 0 holds 4-byte pixels,
 *                                      the fourth byte the segmentation value,
 *                                      pitches[0] its row pitch in bytes
 *   PXCImage::ReleaseAccess, PXCImage::Release
 *   and when the camera stops: PXCSenseManager::Close and Release, then
 *   PXCSession::Release. A probe (VTU_HasRSSDK) creates a session and a
 *   sense manager, then closes and releases both, enabling nothing.
 *   Statuses are judged by sign only: negative is failure.
 *
 * When a call fails
 *   A failed setup stage (no session, no sense manager, a negative
 *   EnableModule or Init) ends the setup there: the library raises
 *   EVENT_CAMERA_ERROR, then closes and releases the sense manager (when
 *   there is one) and releases the session (when there is one); it makes
 *   no further call on them. A negative AcquireFrame holds no frame: the
 *   library raises EVENT_CAMERA_ERROR and calls nothing else in that step
 *   (no ReleaseFrame). A null module, interface or image: ReleaseFrame
 *   (owed for the held frame), then EVENT_NO_IMAGE. A negative AcquireAccess,
 *   an image the library cannot read (width or height negative, width *
 *   height * 4 beyond 2^31 - 1, a null plane 0 or a row pitch below
 *   width * 4 for a non-empty image), or no memory for the frame's buffers:
 *   ReleaseAccess and Release of the image, then EVENT_NO_IMAGE. The next
 *   step starts again with AcquireFrame.
 *
 * Bridging the vendor's SDK
 *   A bridge is a runtime module whose objects forward to the vendor's.
 *   It includes the vendor's headers, which use the same names as this
 *   contract (PXCSession, pxcStatus, ...): define
 *   VTU_SDK_RUNTIME_NO_GLOBAL_NAMES before including this header, and the
 *   contract's names are only in namespace vtu_sdk (vtu_sdk::PXCSession
 *   beside the vendor's ::PXCSession). On Windows, load the vendor's runtime
 *   DLLs yourself, by full path from where the vendor installs them (the
 *   restricted search above does not look there), and link the C runtime
 *   statically (/MT) or ship its DLLs beside the module.
 *
 * Binary form
 *   The objects are abstract classes with pure virtual operations only, no
 *   virtual destructor and no overloaded operation, so the Visual C++ ABI
 *   and the Itanium ABI of g++ and clang (mingw-w64 included) lay their
 *   tables out the same; on 32-bit Windows operations are thiscall, the
 *   entry point and createSession are __cdecl (VTU_CALL). A module built
 *   with either compiler serves a library built with the other. The records
 *   have their layout checked below.
 *
 * Exceptions
 *   No call may let an exception escape into the library: module and
 *   library each carry their own C++ runtime, and on Windows an exception
 *   cannot unwind from one into the other. Report trouble as the calls
 *   allow: a null object or a negative status.
 *
 * Versions
 *   A change to anything in this header that a module or the library
 *   relies on gives a new VTU_SDK_RUNTIME_ABI_VERSION; the library accepts
 *   exactly its own.
 */
#ifndef VANTU_SDK_RUNTIME_H
#define VANTU_SDK_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifndef VTU_CALL
#  if defined(_WIN32)
#    define VTU_CALL __cdecl
#  else
#    define VTU_CALL
#  endif
#endif

/* The version of this contract; VtuSdkRuntime::abiVersion must equal it. */
#define VTU_SDK_RUNTIME_ABI_VERSION 1

/* The module's file name, without prefix and suffix, and its entry point. */
#define VTU_SDK_RUNTIME_BASENAME "vantu_sdk_runtime"
#define VTU_SDK_RUNTIME_ENTRY_NAME "VtuSdkRuntimeEntry"

/* The contract's names (see "Bridging the vendor's SDK"). */
namespace vtu_sdk {

typedef int32_t pxcStatus;
typedef int32_t pxcUID;

/* The status of success, and the identifiers, pixel format and access mode
 * the library passes. */
namespace pxc {
constexpr pxcStatus kStatusNoError = 0;
constexpr pxcUID kSenseManagerId = 0x54555050;
constexpr pxcUID kSeg3DId = 0x31494753;            /* 3D segmentation: bytes "SGI1" */
constexpr int32_t kPixelFormatRgb32 = 0x00010002;  /* 4 bytes a pixel, 4th = segmentation */
constexpr int32_t kAccessReadWrite = 3;
} /* namespace pxc */

/* Describes an implementation to create; the library always passes none. */
struct PXCImplDesc;
/* Receives pipeline callbacks; the library always passes none. */
class PXCSenseHandler;

/* The description with which a module is enabled: 608 bytes, all zero but
 * the first entry of its list of module identifiers (pxc::kSeg3DId). */
struct PXCModuleDesc {
    uint8_t reserved0[32];
    int32_t moduleIds[4];
    uint8_t reserved1[608 - 32 - 4 * 4];
};
static_assert(sizeof(PXCModuleDesc) == 608, "PXCModuleDesc is 608 bytes");
static_assert(offsetof(PXCModuleDesc, moduleIds) == 32, "module identifier at byte 32");

/* Image information: the library reads width and height. */
struct PXCImageInfo {
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t reserved;
};
static_assert(sizeof(PXCImageInfo) == 16, "PXCImageInfo is 16 bytes");

/* Image access data, filled by AcquireAccess: the library reads plane 0 and
 * its row pitch in bytes. It hands a zeroed record to AcquireAccess. */
struct PXCImageData {
    int32_t format;
    int32_t pitches[4];
    uint8_t* planes[4];
};
static_assert(offsetof(PXCImageData, pitches) == 4, "PXCImageData::pitches at byte 4");
static_assert(offsetof(PXCImageData, planes) == (sizeof(void*) == 8 ? 24 : 20),
              "PXCImageData::planes after the pitches, pointer-aligned");
static_assert(sizeof(PXCImageData) == (sizeof(void*) == 8 ? 56 : 36), "PXCImageData size");

class PXCImage {
public:
    /* Fills width and height (and what else the module knows). */
    virtual void QueryInfo(PXCImageInfo* info) = 0;
    /* Opens the pixel data: access mode, pixel format, option; fills `data`. */
    virtual pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t options,
                                    PXCImageData* data) = 0;
    /* Closes what AcquireAccess opened (also after a refused access). */
    virtual void ReleaseAccess(PXCImageData* data) = 0;
    /* Gives back the caller's reference. */
    virtual void Release() = 0;

protected:
    ~PXCImage() {}
};

/* The 3D segmentation interface of the segmentation module. */
class PXC3DSeg {
public:
    /* The segmented image of the held frame (one reference), or null. */
    virtual PXCImage* AcquireSegmentedImage() = 0;

protected:
    ~PXC3DSeg() {}
};

/* The 3D segmentation module enabled on a sense manager. */
class PXCSegModule {
public:
    /* The module's interface with that identifier (borrowed), or null. */
    virtual PXC3DSeg* QueryInterface(pxcUID id) = 0;

protected:
    ~PXCSegModule() {}
};

class PXCSenseManager {
public:
    /* Enables the module with identifier `id`, described by `desc`. */
    virtual pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) = 0;
    /* Initialises the pipeline; `handler` is null. */
    virtual pxcStatus Init(PXCSenseHandler* handler) = 0;
    /* Waits for the next frame; timeout -1 waits without limit. On success a
     * frame is held until ReleaseFrame. */
    virtual pxcStatus AcquireFrame(bool ifall, int32_t timeout) = 0;
    /* The enabled module with that identifier (borrowed), or null. */
    virtual PXCSegModule* QueryModule(pxcUID id) = 0;
    /* Lets go of the frame held since AcquireFrame. */
    virtual void ReleaseFrame() = 0;
    /* Stops the pipeline. */
    virtual void Close() = 0;
    /* Gives back the caller's reference. */
    virtual void Release() = 0;

protected:
    ~PXCSenseManager() {}
};

class PXCSession {
public:
    /* Inside the vantu library: a new session from the runtime module beside
     * it, or null. A runtime module neither defines nor calls it. */
    static PXCSession* CreateInstance();

    /* Creates a sense manager; sets *out (one reference) or leaves it. */
    virtual pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                         PXCSenseManager** out) = 0;
    /* Gives back the caller's reference. */
    virtual void Release() = 0;

protected:
    ~PXCSession() {}
};

} /* namespace vtu_sdk */

extern "C" {

/* What VtuSdkRuntimeEntry returns: a record that stays valid while the
 * module is loaded. */
struct VtuSdkRuntime {
    /* VTU_SDK_RUNTIME_ABI_VERSION. */
    uint32_t abiVersion;
    /* A new session (one reference), or null when there is no camera to
     * offer. Any thread. */
    vtu_sdk::PXCSession*(VTU_CALL* createSession)(void);
};

typedef const VtuSdkRuntime*(VTU_CALL* VtuSdkRuntimeEntryFn)(void);

} /* extern "C" */

static_assert(offsetof(VtuSdkRuntime, abiVersion) == 0, "VtuSdkRuntime::abiVersion first");
static_assert(offsetof(VtuSdkRuntime, createSession) == sizeof(void*),
              "VtuSdkRuntime::createSession at the next pointer-aligned offset");
static_assert(sizeof(VtuSdkRuntime) == 2 * sizeof(void*), "VtuSdkRuntime size");

/* Marks the module's entry point for export. A module defines it as
 *   VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry(void)
 * and, against the declaration below, a definition of another type or
 * convention does not compile. */
#if defined(_WIN32)
#  define VTU_SDK_RUNTIME_EXPORT extern "C" __declspec(dllexport)
#else
#  define VTU_SDK_RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#if !defined(VANTU_BUILDING_LIBRARY)
VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry(void);
#endif

#if !defined(VTU_SDK_RUNTIME_NO_GLOBAL_NAMES)
typedef vtu_sdk::pxcStatus pxcStatus;
typedef vtu_sdk::pxcUID pxcUID;
namespace pxc = vtu_sdk::pxc;
using vtu_sdk::PXCImplDesc;
using vtu_sdk::PXCSenseHandler;
using vtu_sdk::PXCModuleDesc;
using vtu_sdk::PXCImageInfo;
using vtu_sdk::PXCImageData;
using vtu_sdk::PXCImage;
using vtu_sdk::PXC3DSeg;
using vtu_sdk::PXCSegModule;
using vtu_sdk::PXCSenseManager;
using vtu_sdk::PXCSession;
#endif

#endif /* VANTU_SDK_RUNTIME_H */
