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
 *   threads, or from a callback (below). Each started camera object runs one
 *   worker thread of its own; IEventCallback::OnEvent and the log hook are
 *   called on worker threads only, never on the thread that called into the
 *   library. Several camera objects mean several workers, which may call the
 *   same log hook (and the same sink, if the host shares one) at the same
 *   time.
 *
 *   Calls from a callback. A callback (OnEvent, or the log hook) runs on the
 *   worker of one camera object, the one raising the event or logging the
 *   line. On that object, and only there, the library knows the caller is
 *   the worker and does not wait for itself:
 *     - Stop asks the worker to end once the callback has returned and
 *       returns at once; the sink is called no more after that callback.
 *       The object still counts as running (IsRunning is true) until a
 *       host thread calls Stop or VTU_DestroyInstance, which joins the ended
 *       worker;
 *     - Start returns 0 and changes nothing;
 *     - VTU_DestroyInstance does nothing: the object lives on, and the host
 *       destroys it later from one of its own threads.
 *   Any other camera object may be started, stopped or destroyed from a
 *   callback as from a host thread: Stop and VTU_DestroyInstance then wait
 *   for that other object's worker. Two callbacks that do so to each other's
 *   objects (the sink of A stops B while the sink of B stops A) wait for each
 *   other for ever; the library cannot tell. Probes and VTU_SetLogHook may be
 *   called from a callback.
 *
 *   A callback that blocks holds up its own worker only: other camera
 *   objects go on delivering (the log hook is called without any lock held).
 *   A host thread's Stop or VTU_DestroyInstance of the held-up object waits
 *   until the callback returns.
 *
 * Binary form: one vantu.dll for every Windows C++ compiler
 *   The interfaces are laid out the same by the Visual C++ ABI and by the
 *   Itanium C++ ABI of g++ and clang (mingw-w64 included): they are abstract
 *   classes with virtual operations only (all pure but the sink's Reserved),
 *   no virtual destructor (the two ABIs give a virtual destructor a different
 *   number of table entries) and no overloaded operation (Visual C++ orders
 *   the entries of overloads differently).
 *   Their destructors are protected, so `delete` through an interface pointer
 *   does not compile: a camera object dies through VTU_DestroyInstance, a sink
 *   through whatever its host does with it. Operations use the compiler's
 *   member convention (on 32-bit Windows thiscall: `this` in ECX, callee pops
 *   the arguments, the same for every Windows compiler); the exports and
 *   LogHook are written __cdecl (VTU_CALL), whatever the host's default.
 *   The records that cross (FrameInfo, the mask) have their layout checked at
 *   compile time. The mask is the library's std::vector<unsigned char>; a host
 *   whose C++ standard library is another (Visual C++, libc++, libstdc++ in
 *   debug mode) reads it through VtuMaskView, which has the same layout. With
 *   Visual C++ this header includes no C++ standard library header at all.
 *
 * Exceptions
 *   Nothing is thrown across this interface, in either direction. OnEvent
 *   and the log hook must not let an exception escape. Host and library each
 *   carry their own C++ runtime, and what happens to an exception that does
 *   escape depends on the target:
 *     - i686 Windows: each module unwinds with its own runtime, which finds
 *       no handler in the library's frames (a Visual C++ exception none at
 *       all): the process ends (std::terminate, abort);
 *     - x86-64 Windows: unwinding goes through the system's tables of every
 *       module; the library catches a g++ exception, ignores it and the
 *       worker goes on (not to be relied on with a Visual C++ host);
 *     - natively (libvantu.so): the library catches it, ignores it and the
 *       worker goes on.
 *   The same holds for an SDK runtime module (built with g++) whose entry
 *   point throws (see vantu_sdk_runtime.h): caught, and the module refused,
 *   except on i686 Windows, where the process ends.
 *
 * Errors
 *   Synchronous calls answer with true/false or 1/0; trouble on a worker
 *   reaches the host as an event and, for setup failures, as a log line.
 *
 * Out of memory
 *   The library allocates only in VTU_CreateInstance, IVantu::Start, the
 *   worker's frame step and, until an SDK runtime has been loaded, in the
 *   session setup and the probes. When memory cannot be had: VTU_CreateInstance
 *   returns null; Start returns 0 and nothing runs (see Start); a frame whose
 *   buffers cannot be had is reported as EVENT_NO_IMAGE and the worker goes
 *   on; a session setup that cannot look for the runtime reports it missing
 *   (EVENT_CAMERA_ERROR, "PXCSession::CreateInstance failed") and a probe
 *   answers as without a runtime. Stop, IsRunning, VTU_DestroyInstance and
 *   VTU_SetLogHook allocate nothing.
 *
 * Loading and unloading
 *   The library's own code does nothing when it is loaded or unloaded: no
 *   constructor, destructor or exit handler of its own, and every piece of
 *   process-wide state (log hook, probe answers) starts zero in constant
 *   data. Unloading forgets the log hook and the probe answers; an SDK
 *   runtime module the library loaded stays loaded (one reference per load
 *   of the library).
 *   What does run is the C and C++ runtime statically linked into
 *   vantu.dll (libvantu.so uses the system's shared ones):
 *     - at load: the C runtime's start-up for a DLL (its relocation pass,
 *       then two static constructors: libstdc++'s, which allocates its
 *       emergency buffer for exceptions thrown when memory is short, about
 *       19 KB on i686 and 75 KB on x86-64, and the registration of the DLL's
 *       unwind tables with the runtime's unwinder, which does nothing on
 *       x86-64 and on i686 sets its lock up through the library's
 *       pthread_once, below); then the library's DllMain, which does nothing
 *       at load;
 *     - two TLS callbacks of the C runtime, at load, at unload and as each
 *       thread starts and ends: thread-local initialisers and thread-exit
 *       destructors, of which the library has none;
 *     - at unload by FreeLibrary: the library's DllMain frees libstdc++'s
 *       emergency buffer (libstdc++ never would, and every load would leave
 *       it behind) and the C++ runtime's thread-specific data keys (below),
 *       then the unwind tables are deregistered. At process exit nothing is
 *       freed.
 *   A test checks that the DLL holds these constructors and TLS callbacks
 *   and no other.
 *   The C++ runtime's one-time initialisations and thread-specific data
 *   (pthread_once and pthread keys, which hold each thread's exception
 *   state) come from the library itself, over the system's fiber-local
 *   storage, not from winpthreads, of which only the mutexes are linked in:
 *   winpthreads would register the loading thread (on i686) and every
 *   thread on which the library catches an exception (a record and two
 *   handles each, under a TLS index of its own), and keep all of it after
 *   the unload. Freeing the keys at unload gives back what every thread
 *   still held in them.
 *   What is not given back: for each lock of the C++ runtime that a load
 *   used, 20 bytes of the C runtime's heap: on i686 the unwinder's, in
 *   every load; on both targets that of the runtime's emulated
 *   thread-locals, in a load in which the library caught an exception. No
 *   handle, TLS index or FLS index stays behind. libvantu.so gives
 *   everything back.
 *
 *   A host may unload the library (FreeLibrary, dlclose) once every camera
 *   object it made has been destroyed. A camera object's worker holds the
 *   library loaded while it runs: unloading with a camera object running
 *   does not unload it, and the camera goes on calling its sink, which must
 *   stay valid, until the process ends (the worker ends with the process).
 *   Its IVantu pointer must not be used after the host's unload: if the
 *   worker ended during such a call, the library would go while the call
 *   still runs in it. A camera object that exists but is not running holds
 *   nothing: unloading frees the library and the object is gone with it.
 *   A function pointer into the library (the exports, IVantu's table) is
 *   valid only while the host holds the library loaded.
 *
 * Misuse
 *   Calling any IVantu operation on a destroyed object, or destroying one
 *   twice, is the host's bug, and the library cannot detect it: the object's
 *   memory may already belong to someone else. On Windows a second
 *   VTU_DestroyInstance of the same pointer corrupts the C runtime's heap,
 *   and the process later crashes somewhere unrelated (another camera's
 *   worker, for example). Driving one object from two host threads at once
 *   (IsRunning excepted) is as wrong.
 */
#ifndef VANTU_H
#define VANTU_H

/* The version of this header and of the library released with it (the DLL's
 * version resource and the .so's file name carry the same). A host that needs
 * the version it runs against reads the DLL's resource: there is no export
 * for it. */
#define VTU_VERSION_MAJOR 0
#define VTU_VERSION_MINOR 1
#define VTU_VERSION_PATCH 0

#include <stddef.h>
#include <stdint.h>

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

/* The calling convention of the exports and of LogHook: __cdecl on Windows. */
#if defined(_WIN32)
#  define VTU_CALL __cdecl
#else
#  define VTU_CALL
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
     * param2: address of the mask, read through VtuMask. */
    EVENT_FRAME = 0x1001,
    /* A frame was taken but its segmented image could not be obtained or
     * read, or memory for its picture and mask could not be had.
     * param1 = param2 = 0. */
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
 *   pixels  width * height pixels of 4 bytes, row after row in the order the
 *           SDK delivered them (whether that is top to bottom is the SDK's
 *           affair), packed: one row is exactly width * 4 bytes. Each pixel keeps its four bytes as the SDK delivered them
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
 * the OnEvent call that carries them. Copy whatever you want to keep before
 * returning; keep no pointer:
 *   - the FrameInfo record and the mask vector object live on the worker's
 *     stack for the call; in practice each frame's sit at the same addresses
 *     as the last one's, so a kept pointer does not fail: it silently shows
 *     the next frame's values during the next OnEvent, and whatever the
 *     worker wrote there in between;
 *   - `pixels` and the mask's elements are freed as soon as OnEvent returns
 *     (and the next frame's buffers may well be given the same memory).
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
 * with reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2)).
 *
 * Exactly width * height bytes, row-major, one per pixel: the fourth byte of
 * that pixel (the segmentation value: 0 background, 255 foreground, values
 * between on soft edges). When no pixel of the frame has a non-zero fourth
 * byte, every element is 255 (the whole frame counts as foreground), while
 * the fourth bytes in FrameInfo::pixels stay 0.
 *
 * The object is the library's std::vector<unsigned char> (libstdc++: three
 * pointers, begin, end and end of storage). VtuMask names the type a host
 * reads it through:
 *   - std::vector<unsigned char> when the host's standard library is the
 *     library's own (g++ or clang with libstdc++, not in debug mode);
 *   - VtuMaskView otherwise (Visual C++ in every configuration, libc++,
 *     _GLIBCXX_DEBUG), or when the host defines VTU_MASK_VIEW before
 *     including this header. Both spell data(), size(), empty(), begin(),
 *     end() and operator[] alike, so the same host code reads either.
 *
 * Lifetime: valid only during the OnEvent call that carries it; the library
 * frees it when OnEvent returns. Never write through it.
 */
struct VtuMaskView {
    /* The vector's three pointers, in its own order. */
    const unsigned char* m_pBegin;
    const unsigned char* m_pEnd;
    const unsigned char* m_pEndOfStorage;

    const unsigned char* data() const { return m_pBegin; }
    size_t size() const { return (size_t)(m_pEnd - m_pBegin); }
    bool empty() const { return m_pBegin == m_pEnd; }
    const unsigned char* begin() const { return m_pBegin; }
    const unsigned char* end() const { return m_pEnd; }
    const unsigned char& operator[](size_t i) const { return m_pBegin[i]; }
};

static_assert(sizeof(VtuMaskView) == 3 * sizeof(void*), "VtuMaskView is three pointers");
static_assert(offsetof(VtuMaskView, m_pBegin) == 0, "VtuMaskView: begin first");
static_assert(offsetof(VtuMaskView, m_pEnd) == sizeof(void*), "VtuMaskView: end second");
static_assert(offsetof(VtuMaskView, m_pEndOfStorage) == 2 * sizeof(void*),
              "VtuMaskView: end of storage third");

#if !defined(_MSC_VER) && !defined(VTU_MASK_VIEW)
#  include <vector>
#  if defined(__GLIBCXX__) && !defined(_GLIBCXX_DEBUG)
#    define VTU_MASK_IS_STD_VECTOR 1
#  endif
#endif
#if defined(VTU_MASK_IS_STD_VECTOR)
typedef std::vector<unsigned char> VtuMask;
#else
typedef VtuMaskView VtuMask;
#endif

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
    /* The first entry of the table. Never called by the library; a host
     * may leave it as it is. */
    virtual void Reserved() {}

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
     * May call Stop for `sender` (the worker ends after this call; Start
     * and VTU_DestroyInstance of `sender` are refused) and operate other
     * camera objects: see "Calls from a callback" at the top. Must not let
     * an exception escape (see "Exceptions").
     */
    virtual void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) = 0;

protected:
    /* Not virtual: the library never destroys a sink. A host that deletes
     * its sinks through a pointer to its own class declares that class final
     * (or gives it a virtual destructor of its own). */
    ~IEventCallback() {}
};

/*
 * IVantu - one camera object, created by VTU_CreateInstance.
 *
 * Threads: drive one object from one host thread at a time. IsRunning may
 * be called from any thread. Different objects are independent.
 *
 * Table of operations, in order: Destroy, Start, IsRunning, Stop, GetKind,
 * GetValue, FillInfo, SetOption.
 */
class IVantu {
protected:
    /* The first entry: stops a running worker (as Stop does), destroys the
     * object and frees it. Reached only through VTU_DestroyInstance. */
    virtual void Destroy() = 0;

public:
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
     * created (nothing is reported then, and IsRunning is false). Called
     * from a callback on the object's own worker it returns 0 and changes
     * nothing. The worker holds the library loaded until it has ended (see
     * "Loading and unloading").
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
     * Called from a callback on the object's own worker it only asks the
     * worker to end once the callback returns, and returns at once; a later
     * Stop or VTU_DestroyInstance from a host thread joins the worker.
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

protected:
    /* Not virtual, and not for hosts: use VTU_DestroyInstance. */
    ~IVantu() {}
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
 * only during the call. It runs on the worker of the camera object that
 * logs, and calls from it follow "Calls from a callback" at the top: Stop of
 * that object returns at once, its Start and destruction are refused. A
 * hook that blocks holds up that worker only. Must not let an exception
 * escape (see "Exceptions").
 */
typedef void (VTU_CALL* LogHook)(const vtu_char16* line);

extern "C" {

/*
 * Creates a camera object that reports to `sink` and returns its interface,
 * not started. The sink is not checked: with a null sink the object starts
 * and stops normally but never opens a session. Returns null when memory for
 * the object, or the system event it stops its worker with, cannot be had.
 * Any thread.
 */
VTU_API IVantu* VTU_CALL VTU_CreateInstance(IEventCallback* sink);

/*
 * Stops the object's worker (waiting for it, as Stop does) and frees the
 * object. After it returns the sink is never called again for this object.
 * A null pointer does nothing. From a callback on the object's own worker
 * it does nothing at all (the object lives on; destroy it later from a host
 * thread); see "Calls from a callback". A second call with the same pointer
 * is the host's bug and corrupts the heap on Windows (see "Misuse").
 */
VTU_API void VTU_CALL VTU_DestroyInstance(IVantu* camera);

/*
 * Installs the process-wide log function. Only the first non-null install
 * takes effect; later calls are ignored, and an installed hook cannot be
 * removed. A null `hook` while none is installed changes nothing. Install it
 * once, before starting any camera object; lines raised while no hook is
 * installed are lost. The function must stay valid while the library is
 * loaded.
 */
VTU_API void VTU_CALL VTU_SetLogHook(LogHook hook);

/*
 * Probe: opens an SDK session of its own and asks it for a sense manager;
 * returns true when one was given now or by any earlier probe in this
 * process (once true, always true). Enables nothing, logs nothing, raises
 * no event. Any thread, also while camera objects run.
 */
VTU_API bool VTU_CALL VTU_HasRSSDK(void);

/* The same probe as VTU_HasRSSDK, with the same answer. */
VTU_API bool VTU_CALL VTU_CheckEnv(void);

/* Returns true and changes nothing: probe answers stay as they are. */
VTU_API bool VTU_CALL VTU_ResetCheckState(void);

/*
 * The six exports as function pointer types, for hosts that load the
 * library by path: (VtuCreateInstanceFn)GetProcAddress(lib, "VTU_CreateInstance").
 */
typedef IVantu* (VTU_CALL* VtuCreateInstanceFn)(IEventCallback* sink);
typedef void (VTU_CALL* VtuDestroyInstanceFn)(IVantu* camera);
typedef void (VTU_CALL* VtuSetLogHookFn)(LogHook hook);
typedef bool (VTU_CALL* VtuHasRSSDKFn)(void);
typedef bool (VTU_CALL* VtuCheckEnvFn)(void);
typedef bool (VTU_CALL* VtuResetCheckStateFn)(void);

} /* extern "C" */

#endif /* VANTU_H */
