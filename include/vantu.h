/*
 * vantu.h - the public interface of the vantu library.
 *
 * vantu turns a depth camera, with its SDK's 3D segmentation module switched
 * on, into a segmented video source. A host program:
 *
 *   1. optionally installs a log function once per process (VTU_SetLogHook);
 *   2. optionally asks whether the camera SDK runtime can be used
 *      (VTU_HasRSSDK, VTU_CheckEnv);
 *   3. creates a camera object with its own event sink (VTU_CreateInstance),
 *      starts it (IVantu::Start) and receives, every 100 ms, one EVENT_FRAME
 *      carrying the picture as packed 32-bit pixels and a one-byte-per-pixel
 *      foreground mask, or an error event;
 *   4. stops it (IVantu::Stop) and destroys it (VTU_DestroyInstance).
 *
 * Threads
 *   Every export and every IVantu operation is called on the host's own
 *   threads. Each started camera object runs one worker thread of its own;
 *   IEventCallback::OnEvent and the log hook are called on worker threads
 *   only, never on the thread that called into the library. Several camera
 *   objects mean several workers, which may call the same log hook (and the
 *   same sink, if the host shares one) at the same time.
 *
 *   Never call IVantu::Stop, IVantu::Start or VTU_DestroyInstance from inside
 *   OnEvent or the log hook: those calls wait for the very worker thread that
 *   is running the callback, and would wait forever.
 *
 * Binary compatibility
 *   The interfaces are C++ classes with virtual operations and the frame's
 *   mask travels as a std::vector<unsigned char>. Host and library must
 *   therefore be built with the same C++ toolchain family and the same C++
 *   standard library (for the shipped vantu.dll: i686 mingw-w64 g++ with
 *   libstdc++). Everything else is plain data.
 *
 * Errors
 *   Nothing is thrown across this interface. Synchronous calls answer with
 *   true/false or 1/0; trouble on a worker reaches the host as an event and,
 *   for setup failures, as a log line.
 */
#ifndef VANTU_H
#define VANTU_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#if defined(_WIN32)
#  if defined(VANTU_BUILDING_LIBRARY)
#    define VTU_API __declspec(dllexport)
#  else
#    define VTU_API __declspec(dllimport)
#  endif
#else
#  if defined(VANTU_BUILDING_LIBRARY)
#    define VTU_API __attribute__((visibility("default")))
#  else
#    define VTU_API
#  endif
#endif

/*
 * One UTF-16 code unit of a log line: wchar_t on Windows, char16_t
 * elsewhere. VTU_TEXT("x") writes a literal of that type.
 */
#if defined(_WIN32)
typedef wchar_t vtu_char16;
#  define VTU_TEXT(s) L##s
#else
typedef char16_t vtu_char16;
#  define VTU_TEXT(s) u##s
#endif

/* Event codes passed as OnEvent's `code`. No other codes are ever sent. */
enum {
    /* A segmented frame was converted. param1: address of a FrameInfo;
     * param2: address of the mask, a std::vector<unsigned char>. */
    EVENT_FRAME = 0x1001,
    /* A frame was taken but its segmented image could not be obtained or
     * read. param1 = param2 = 0. */
    EVENT_NO_IMAGE = 0x1002,
    /* Setting up the camera session failed (sent once, by the worker, right
     * after Start), or waiting for a frame failed. param1 = param2 = 0.
     * For a setup failure the log line that says which stage failed comes
     * after this event, once OnEvent has returned. */
    EVENT_CAMERA_ERROR = 0x1003
};

/*
 * FrameInfo - the picture of one EVENT_FRAME; param1 holds its address.
 *
 *   kind    always 8 (the value IVantu::GetKind returns).
 *   pixels  width * height pixels of 4 bytes, row after row from the top as
 *           the camera delivered them, packed: one row is exactly width * 4
 *           bytes. Each pixel keeps its four bytes as the SDK delivered them
 *           in its 32-bit colour format, the fourth byte (the segmentation
 *           value) included.
 *   size    byte length of `pixels`: width * height * 4.
 *   width   pixels per row.
 *   height  number of rows.
 *
 * Layout, fixed for each architecture and checked at compile time below:
 *   i686    20 bytes: kind at 0, pixels at 4, size at 8, width at 12,
 *           height at 16.
 *   x86-64  32 bytes: kind at 0, 4 bytes of padding, pixels at 8, size at
 *           16, width at 20, height at 24, 4 bytes of padding.
 *
 * Lifetime: the record, `pixels` and the mask vector are valid only during
 * the OnEvent call that carries them; they are freed as soon as OnEvent
 * returns. Copy whatever you want to keep before returning.
 */
struct FrameInfo {
    int32_t kind;
    const unsigned char* pixels;
    int32_t size;
    int32_t width;
    int32_t height;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(FrameInfo) == 20, "FrameInfo layout on i686");
static_assert(offsetof(FrameInfo, kind) == 0, "FrameInfo::kind offset");
static_assert(offsetof(FrameInfo, pixels) == 4, "FrameInfo::pixels offset");
static_assert(offsetof(FrameInfo, size) == 8, "FrameInfo::size offset");
static_assert(offsetof(FrameInfo, width) == 12, "FrameInfo::width offset");
static_assert(offsetof(FrameInfo, height) == 16, "FrameInfo::height offset");
#elif defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(FrameInfo) == 32, "FrameInfo layout on x86-64");
static_assert(offsetof(FrameInfo, kind) == 0, "FrameInfo::kind offset");
static_assert(offsetof(FrameInfo, pixels) == 8, "FrameInfo::pixels offset");
static_assert(offsetof(FrameInfo, size) == 16, "FrameInfo::size offset");
static_assert(offsetof(FrameInfo, width) == 20, "FrameInfo::width offset");
static_assert(offsetof(FrameInfo, height) == 24, "FrameInfo::height offset");
#endif

/*
 * The mask of one EVENT_FRAME; param2 holds its address, convert it back
 * with reinterpret_cast<const VtuMask*>(param2).
 *
 * Exactly width * height bytes, row-major, one per pixel: the fourth byte of
 * that pixel (the segmentation value: 0 background, 255 foreground, values
 * between on soft edges). When no pixel of the frame has a non-zero fourth
 * byte, every element is 255 (the whole frame counts as foreground), while
 * the fourth bytes in FrameInfo::pixels stay 0.
 *
 * Lifetime: valid only during the OnEvent call that carries it.
 */
typedef std::vector<unsigned char> VtuMask;

class IVantu;

/*
 * IEventCallback - the event sink, implemented by the host and handed to
 * VTU_CreateInstance.
 *
 * Ownership: the host owns the sink. The library keeps the pointer, never
 * deletes it and never calls its destructor. The sink must stay valid until
 * VTU_DestroyInstance for its camera object has returned.
 */
class IEventCallback {
public:
    /* Never called by the library. */
    virtual ~IEventCallback() {}

    /*
     * Called on the camera object's worker thread, synchronously: the worker
     * goes on only after OnEvent returns, so a slow OnEvent delays the next
     * frame (it does not queue frames up).
     *
     *   sender  the IVantu pointer VTU_CreateInstance returned for the
     *           object raising the event.
     *   code    EVENT_FRAME, EVENT_NO_IMAGE or EVENT_CAMERA_ERROR.
     *   param1, param2  for EVENT_FRAME the addresses of a FrameInfo and of
     *           the mask (VtuMask), valid only during this call; 0 otherwise.
     *
     * Must not call Stop, Start or VTU_DestroyInstance for `sender`.
     */
    virtual void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) = 0;
};

/*
 * IVantu - one camera object, created by VTU_CreateInstance.
 *
 * Threads: drive one object from one host thread at a time. IsRunning may
 * be called from any thread. Different objects are independent.
 */
class IVantu {
public:
    /* Use VTU_DestroyInstance; it runs this destructor, which stops a
     * running worker first, as Stop does. */
    virtual ~IVantu() {}

    /*
     * Starts the worker thread and returns at once, without waiting for it.
     * The worker opens the camera session (reporting a failure once, with
     * EVENT_CAMERA_ERROR and a log line, then running on without a session),
     * then every 100 ms takes one frame and raises one event. An object
     * created with a null sink starts a worker that never opens a session.
     * Starting a running object restarts it: the old worker is stopped and
     * waited for, a new one opens a fresh session.
     *
     * Returns 1 when a worker was started, 0 when the thread could not be
     * created (nothing is reported then, and IsRunning is false).
     */
    virtual int32_t Start() = 0;

    /* True from a successful Start until Stop or destruction, whether or
     * not the worker's loop is still going. Any thread may ask. */
    virtual bool IsRunning() = 0;

    /*
     * Asks the worker to end and waits, with no time limit, until it has
     * finished its current frame step (which includes the wait for a camera
     * frame), closed the session and ended. After Stop returns the sink is
     * not called again. Does nothing on an object that is not running.
     */
    virtual void Stop() = 0;

    /* Always 8, the `kind` of every FrameInfo. Reads no state. */
    virtual int32_t GetKind() = 0;

    /* Stores 0 into *out when out is not null. Reads no state. */
    virtual void GetValue(int32_t* out) = 0;

    /* `a` is ignored; `info` points to at least five 32-bit fields, the
     * fifth of which receives 101, the others are left as they are.
     * Returns 1. Reads no state. */
    virtual int32_t FillInfo(int32_t a, int32_t* info) = 0;

    /* Both arguments are ignored. Returns 0. Reads no state. */
    virtual int32_t SetOption(int32_t a, int32_t b) = 0;
};

/*
 * LogHook - the host's log function. Receives one fixed, zero-terminated
 * UTF-16 line, with no level, prefix, time stamp or line ending. The lines:
 *   "PXCSession::CreateInstance failed"      no SDK session (runtime missing)
 *   "PXCSession::CreateSenseManager failed"  the session gave no sense manager
 *   "PXCSession::Enable3DSeg failed"         enabling 3D segmentation failed
 *   "PXCSession::Init failed"                starting the camera pipeline failed
 *   "!m_pPXCSenseManager || !m_pCallback"    a frame step found no session or
 *                                            no sink (about ten times a second
 *                                            after a failed setup)
 * Called on worker threads, possibly several at once. The string is valid
 * only during the call. Must not call Stop, Start or VTU_DestroyInstance.
 */
typedef void (*LogHook)(const vtu_char16* line);

extern "C" {

/*
 * Creates a camera object that reports to `sink` and returns its interface,
 * not started. The sink is not checked: with a null sink the object starts
 * and stops normally but never opens a session. Returns null when memory for
 * the object cannot be had. Any thread.
 */
VTU_API IVantu* VTU_CreateInstance(IEventCallback* sink);

/*
 * Stops the object's worker (waiting for it, as Stop does) and frees the
 * object. After it returns the sink is never called again for this object.
 * A null pointer does nothing. Not from inside OnEvent or the log hook.
 */
VTU_API void VTU_DestroyInstance(IVantu* camera);

/*
 * Installs the process-wide log function. Only the first non-null install
 * takes effect; later calls are ignored, and an installed hook cannot be
 * removed. A null `hook` while none is installed changes nothing. Install it
 * once, before starting any camera object; lines raised while no hook is
 * installed are lost. The function must stay valid while the library is
 * loaded.
 */
VTU_API void VTU_SetLogHook(LogHook hook);

/*
 * Probe: opens an SDK session of its own and asks it for a sense manager;
 * returns true when one was given now or by any earlier probe in this
 * process (once true, always true). Enables nothing, logs nothing, raises
 * no event. Any thread, also while camera objects run.
 */
VTU_API bool VTU_HasRSSDK(void);

/* The same probe as VTU_HasRSSDK, with the same answer. */
VTU_API bool VTU_CheckEnv(void);

/* Returns true and changes nothing: probe answers stay as they are. */
VTU_API bool VTU_ResetCheckState(void);

} /* extern "C" */

#endif /* VANTU_H */
