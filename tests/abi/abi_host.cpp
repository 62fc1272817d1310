// A host program of the kind most Windows customers write: built for the
// Visual C++ ABI (clang-cl, no C runtime, its own entry point) against
// include/vantu.h as it stands, driving the mingw-built vantu.dll. It covers
// what the binary form of the interfaces decides: every table entry of
// IVantu, the sink's table, FrameInfo and the mask read through the header's
// types, the exports' calling convention and the log hook's 16-bit text.
//
// The same source also builds with mingw g++ (linked through libvantu.dll.a),
// where the mask is read as std::vector.
//
//   abi_host --mode=operations [--folder=NAME]  the simulated camera beside
//   abi_host --mode=no-runtime [--folder=NAME]  no runtime module beside
//   abi_host --mode=pattern    [--folder=NAME]  the test runtime of pattern.h
// --folder names the folder, beside this program, to load vantu.dll from by
// full path; a host linked through an import library (VTU_ABI_HOST_LINKED)
// has the DLL beside itself and takes no --folder. Each failure is printed
// with the entry or export it concerns; the exit code is 0 only when all
// checks passed.
#include "pattern.h"
#include "vantu.h"
#include "win_kernel.h"

namespace {

// ---- output ---------------------------------------------------------------

void Write(const char* text) {
    // Counted by hand, since the Visual C++ ABI build has no C runtime to take strlen from.
    unsigned long length = 0;
    while (text[length]) ++length;
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStdOutput), text, length, &written, nullptr);
}

// Fills the buffer from its end backwards, as the lowest digit comes out first: for -305 it stores
// 5, 0 and 3 at indexes 14, 13 and 12, then the sign at 11, and prints from there. A 32-bit long
// needs at most ten digits, a sign and the terminator, 12 of the 16 characters.
void WriteNumber(long value) {
    char digits[16];
    int at = 15;
    digits[at] = '\0';
    const bool negative = value < 0;
    unsigned long magnitude = static_cast<unsigned long>(value);
    // Negated as unsigned, because the most negative long has no positive counterpart: -2147483648
    // gives the magnitude 2147483648 without signed overflow.
    if (negative) magnitude = 0ul - magnitude;
    // The body runs before the test, so that 0 still prints one digit.
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) digits[--at] = '-';
    Write(digits + at);
}

// Decides the exit code in Run. A plain int is enough, because only the host's own thread reports
// through Fail; the library's callbacks use the atomic counters further down instead.
int g_failures = 0;

// Leaves the line open, without a newline, so that the caller can add its own detail; each caller
// has to end the line.
void Fail(const char* what, const char* state) {
    ++g_failures;
    Write("FAIL: ");
    Write(what);
    if (state) {
        Write(" (");
        Write(state);
        Write(")");
    }
}

// Booleans are compared through this too, as 1 and 0, so a failed IsRunning() check prints "got 0,
// expected 1".
void CheckEq(long got, long expected, const char* what, const char* state = nullptr) {
    if (got == expected) return;
    Fail(what, state);
    Write(": got ");
    WriteNumber(got);
    Write(", expected ");
    WriteNumber(expected);
    Write("\n");
}

void Check(bool ok, const char* what, const char* state = nullptr) {
    if (ok) return;
    Fail(what, state);
    Write("\n");
}

// The loop ends at the first difference or at the end of `a`, so comparing the two characters it
// stopped on settles the answer: L"no" against L"no-runtime" stops at the terminator and the
// hyphen, which differ.
bool Equal(const wchar_t* a, const wchar_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Cuts the text to room - 1 characters and always terminates it; `room` must be at least 1.
void Copy(char* to, const char* from, int room) {
    int i = 0;
    for (; from[i] && i + 1 < room; ++i) to[i] = from[i];
    to[i] = '\0';
}

// ---- command line ---------------------------------------------------------

// The value of "--name=value" on the command line, up to the next space or
// quote, into `value`; false when absent.
bool Argument(const wchar_t* name, wchar_t* value, int room) {
    // Works on the raw command line, as there is no argv without a C runtime. The name is tried at
    // every position and the first match wins.
    for (const wchar_t* at = GetCommandLineW(); *at; ++at) {
        const wchar_t* n = name;
        const wchar_t* c = at;
        while (*n && *c == *n) ++n, ++c;
        if (*n) continue;
        // The value is cut to room - 1 characters. An argument with nothing after the "=" still
        // counts as present and gives an empty string.
        int i = 0;
        while (*c && *c != L' ' && *c != L'"' && i + 1 < room) value[i++] = *c++;
        value[i] = L'\0';
        return true;
    }
    return false;
}

// ---- the six exports ------------------------------------------------------

struct Api {
    VtuCreateInstanceFn createInstance;
    VtuDestroyInstanceFn destroyInstance;
    VtuSetLogHookFn setLogHook;
    VtuHasRSSDKFn hasRSSDK;
    VtuCheckEnvFn checkEnv;
    VtuResetCheckStateFn resetCheckState;
};

// Filled by LoadApi before a scenario starts. The scenarios call through these pointers without
// testing them, so LoadApi must return true only when all six are set.
Api g_api;

#if defined(VTU_ABI_HOST_LINKED)

bool LoadApi() {
    // The initialisers follow the order of Api's fields. Taking the addresses also makes the
    // compiler hold the header's declarations against its function pointer types.
    g_api = Api{&VTU_CreateInstance, &VTU_DestroyInstance, &VTU_SetLogHook,
                &VTU_HasRSSDK,       &VTU_CheckEnv,        &VTU_ResetCheckState};
    return true;
}

#else

// Stores the address even when it is null, and names the missing export, so the caller only has to
// count failures.
template <class Fn>
bool Resolve(WinModule library, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(GetProcAddress(library, name));
    if (!*out) {
        Fail("export not found: ", nullptr);
        Write(name);
        Write("\n");
    }
    return *out != nullptr;
}

// Loads <folder of this program>\<--folder>\vantu.dll by full path.
bool LoadApi() {
    // Large enough for the longest result: at most 799 characters of program path, 127 of folder
    // name, 10 of "\vantu.dll" and the terminator make 937.
    wchar_t path[1024];
    unsigned long length = GetModuleFileNameW(nullptr, path, 800);
    // A length equal to the room given means that the path was cut, so it is refused like a
    // failure. The comma form, used throughout this program, records the failure and then yields
    // false.
    if (length == 0 || length >= 800) return Check(false, "GetModuleFileNameW"), false;
    while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
    wchar_t folder[128];
    if (!Argument(L"--folder=", folder, 128)) return Check(false, "--folder= is missing"), false;
    // By now the path is trimmed to just after its last slash, so C:\t\abi_host.exe with
    // --folder=ops becomes C:\t\ops\vantu.dll.
    for (const wchar_t* c = folder; *c;) path[length++] = *c++;
    for (const wchar_t* c = L"\\vantu.dll"; *c;) path[length++] = *c++;
    path[length] = L'\0';
    WinModule library = LoadLibraryW(path);
    if (!library) {
        // Compared with 0 only to get the system's error code printed as the "got" value.
        CheckEq(static_cast<long>(GetLastError()), 0, "LoadLibraryW of vantu.dll");
        return false;
    }
    // Every missing export is named, not only the first.
    int missing = 0;
    missing += !Resolve(library, "VTU_CreateInstance", &g_api.createInstance);
    missing += !Resolve(library, "VTU_DestroyInstance", &g_api.destroyInstance);
    missing += !Resolve(library, "VTU_SetLogHook", &g_api.setLogHook);
    missing += !Resolve(library, "VTU_HasRSSDK", &g_api.hasRSSDK);
    missing += !Resolve(library, "VTU_CheckEnv", &g_api.checkEnv);
    missing += !Resolve(library, "VTU_ResetCheckState", &g_api.resetCheckState);
    return missing == 0;
}

#endif

// ---- what the library calls back ------------------------------------------

// One count for every event and log line, so that their order can be told.
long volatile g_sequence = 0;

// Later lines are still counted in g_lineCount but not stored, so a reader must check its index
// against this limit.
constexpr int kMaxLines = 64;
// Includes the terminator. The longest line the scenarios compare has 37 characters; a longer one
// than fits would be stored cut.
constexpr int kLineRoom = 64;
wchar_t g_lines[kMaxLines][kLineRoom];
long g_lineSequence[kMaxLines];
// Goes up before the line's text is stored, so reaching a count does not mean that the text can be
// read yet. The scenarios read g_lines only after destroying the camera.
long volatile g_lineCount = 0;
long volatile g_otherHookCalls = 0;

void VTU_CALL Hook(const vtu_char16* line) {
    // AtomicAdd returns the new value, so subtracting 1 gives each call a slot of its own, even
    // when two threads log at once.
    const long index = AtomicAdd(&g_lineCount, 1) - 1;
    if (index >= kMaxLines) return;
    g_lineSequence[index] = AtomicAdd(&g_sequence, 1);
    int i = 0;
    // Copied unit by unit, because vtu_char16 and wchar_t need not be the same type for the
    // compiler.
    for (; line[i] && i + 1 < kLineRoom; ++i) g_lines[index][i] = line[i];
    g_lines[index][i] = L'\0';
}

void VTU_CALL OtherHook(const vtu_char16*) { AtomicAdd(&g_otherHookCalls, 1); }

// Checks every event as it comes, on the worker: the frame's record and mask
// are valid only during OnEvent.
class Sink final : public IEventCallback {
public:
    // Set before Start, read by the worker.
    IVantu* sender = nullptr;
    // Set only with the test runtime, whose every byte can be predicted. Otherwise CheckFrame
    // stops after the record and the mask, and `segmented` is not looked at.
    bool exactPattern = false;
    bool segmented = true;

    // Counts every call, whereas `frames` counts only frames that passed CheckFrame. A bad frame
    // therefore makes the two differ, and does not help a wait for frames to succeed.
    long volatile events = 0;
    long volatile frames = 0;
    long volatile cameraErrors = 0;
    long volatile noImages = 0;
    long volatile problems = 0;
    // Place of the first camera error in g_sequence, or -1 if none came, to be compared with
    // g_lineSequence.
    long firstCameraErrorAt = -1;
    static constexpr int kProblemRoom = 128;
    char firstProblem[kProblemRoom] = {};

    void OnEvent(IVantu* from, int32_t code, int64_t param1, int64_t param2) override {
        // Taken before anything else, so that the number marks the event's arrival and not the end
        // of its checks.
        const long at = AtomicAdd(&g_sequence, 1);
        AtomicAdd(&events, 1);
        if (from != sender) Problem("OnEvent's sender is not the IVantu pointer of the camera");
        switch (code) {
            case EVENT_FRAME:
                if (CheckFrame(param1, param2)) AtomicAdd(&frames, 1);
                return;
            case EVENT_CAMERA_ERROR:
                if (AtomicAdd(&cameraErrors, 1) == 1) firstCameraErrorAt = at;
                break;
            case EVENT_NO_IMAGE:
                AtomicAdd(&noImages, 1);
                break;
            default:
                Problem("OnEvent's code is none of the three event codes");
                return;
        }
        // Only the two error codes get here; the frame case and the unknown code have returned.
        if (param1 != 0 || param2 != 0) Problem("an error event carries parameters that are not 0");
    }

    // Prints the first problem the worker saw, if any.
    void Report(const char* state) {
        // Called on the host's thread once the camera is destroyed. The callbacks only record
        // problems, which keeps Fail and g_failures to one thread.
        CheckEq(AtomicLoad(&problems), 0, "problems seen in OnEvent", state);
        if (AtomicLoad(&problems)) {
            Write("  first: ");
            Write(firstProblem);
            Write("\n");
        }
    }

private:
    void Problem(const char* what) {
        // Only the call that raises the count from 0 to 1 copies its text, so firstProblem has one
        // writer and keeps the earliest problem.
        if (AtomicAdd(&problems, 1) == 1) Copy(firstProblem, what, kProblemRoom);
    }

    bool CheckFrame(int64_t param1, int64_t param2) {
        // The checks build on one another: the pointers before the record, the record before the
        // mask's size, and the size before any byte is read.
        if (param1 == 0 || param2 == 0) return Problem("EVENT_FRAME without FrameInfo or mask"), false;
        // The event carries pointers as 64-bit integers; going through intptr_t narrows them to
        // pointer width on a 32-bit build.
        const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
        const int32_t width = info->width;
        const int32_t height = info->height;
        if (info->kind != 8) return Problem("FrameInfo::kind is not 8"), false;
        if (width <= 0 || height <= 0 || !info->pixels) return Problem("FrameInfo has no picture"), false;
        // Both sides are known to be positive here. A 640 by 480 picture gives 307200 mask bytes
        // and a FrameInfo::size of 1228800.
        const uint32_t count = uint32_t(width) * uint32_t(height);
        if (info->size != int32_t(count * 4)) return Problem("FrameInfo::size is not width*height*4"), false;
        if (mask->size() != count || mask->empty()) return Problem("the mask's size() is not width*height"), false;
        // Dereferencing begin() needs a mask that is not empty, which the line before has settled.
        // `&*` turns an iterator of class type, as std::vector may have, into a pointer.
        if (&*mask->begin() != mask->data() || uint32_t(mask->end() - mask->begin()) != count) {
            return Problem("the mask's begin()/end() disagree with data()/size()"), false;
        }
        const unsigned char* pixels = info->pixels;
        // Whether the fill applies depends on the whole picture, hence a pass of its own first.
        // Fourth bytes 0, 0, 7, 0 must give the mask 0, 0, 7, 0, while 0, 0, 0, 0 must give 255
        // four times.
        bool anySegmented = false;
        for (uint32_t i = 0; i < count; ++i) anySegmented |= pixels[i * 4 + 3] != 0;
        for (uint32_t i = 0; i < count; ++i) {
            const unsigned char expected = anySegmented ? pixels[i * 4 + 3] : 255;
            // Reads each byte both through operator[] and through data(), as either could go wrong
            // separately in the header's type.
            if ((*mask)[i] != expected || mask->data()[i] != expected) {
                return Problem("a mask byte is neither the pixel's fourth byte nor the all-255 fill"), false;
            }
        }
        if (!exactPattern) return true;
        if (width != abi_pattern::kWidth || height != abi_pattern::kHeight) {
            return Problem("the frame's size is not the runtime's"), false;
        }
        // The host is not told which of the runtime's frames it was given, so it takes the number
        // the pattern depends on from the picture itself.
        const uint32_t number = pixels[0];  // byte 0 of pixel (0, 0)
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                for (int32_t c = 0; c < 4; ++c) {
                    // Rows follow each other without padding: in a picture 10 wide, channel 1 of
                    // pixel (3, 2) is byte (2 * 10 + 3) * 4 + 1 = 93.
                    if (pixels[(y * width + x) * 4 + c] != abi_pattern::Byte(x, y, c, number, segmented)) {
                        return Problem("a picture byte differs from the runtime's image"), false;
                    }
                }
            }
        }
        return true;
    }
};

// Waits, at most 20 s, for a counter the worker raises.
bool WaitFor(long volatile* counter, long target) {
    for (int i = 0; i < 1000 && AtomicLoad(counter) < target; ++i) Sleep(20);
    // Read once more, so that a rise during the last sleep still counts. The worker may have gone
    // past the target, hence "at least".
    return AtomicLoad(counter) >= target;
}

// Entries 5 to 8: fixed answers in every state.
void CheckFixedAnswers(IVantu* camera, const char* state) {
    CheckEq(camera->GetKind(), 8, "IVantu entry 5, GetKind()", state);
    // Starts at a value other than the expected 0, so that a call which stores nothing is noticed.
    int32_t value = 77;
    camera->GetValue(&value);
    CheckEq(value, 0, "IVantu entry 6, GetValue(&v) stores into v", state);
    // Nothing to compare: the call passes by returning.
    camera->GetValue(nullptr);
    // Each field starts at its own negative number, -(i + 1), so that a write to the wrong field
    // shows: field 5 must still hold -6 afterwards.
    int32_t info[6] = {-1, -2, -3, -4, -5, -6};
    CheckEq(camera->FillInfo(12345, info), 1, "IVantu entry 7, FillInfo(a, info) returns", state);
    CheckEq(info[4], 101, "IVantu entry 7, FillInfo's fifth field", state);
    const int untouched[] = {0, 1, 2, 3, 5};
    for (int i : untouched) {
        CheckEq(info[i], -(i + 1), "IVantu entry 7, FillInfo leaves the other fields", state);
    }
    CheckEq(camera->SetOption(7, 9), 0, "IVantu entry 8, SetOption(a, b)", state);
}

void CheckQuiet(Sink& sink, const char* after) {
    // Only events after this reading count against the camera, so call this once Stop or the
    // destruction has returned.
    const long events = AtomicLoad(&sink.events);
    Sleep(350);
    CheckEq(AtomicLoad(&sink.events), events, "events raised after", after);
}

// ---- scenarios ------------------------------------------------------------

// With the simulated camera beside the library.
void Operations() {
    g_api.setLogHook(&Hook);
    Sink sink;
    IVantu* camera = g_api.createInstance(&sink);
    if (!camera) return Check(false, "VTU_CreateInstance returned null");
    sink.sender = camera;

    CheckEq(camera->IsRunning(), false, "IVantu entry 3, IsRunning()", "idle");
    CheckFixedAnswers(camera, "idle");
    camera->Stop();
    CheckEq(camera->IsRunning(), false, "IVantu entry 4, Stop() on an idle camera: IsRunning()");

    CheckEq(camera->Start(), 1, "IVantu entry 2, Start()");
    CheckEq(camera->IsRunning(), true, "IVantu entry 3, IsRunning()", "running");
    CheckFixedAnswers(camera, "running");
    Check(WaitFor(&sink.frames, 3), "three frames after Start");

    CheckEq(camera->Start(), 1, "IVantu entry 2, Start() while running (restart)");
    CheckEq(camera->IsRunning(), true, "IVantu entry 3, IsRunning()", "restarted");
    // The target is relative to the count after Start has returned: with 5 frames seen so far, the
    // wait is for 7. A fixed target could be met by frames from before the restart.
    Check(WaitFor(&sink.frames, AtomicLoad(&sink.frames) + 2), "frames after the restart");

    camera->Stop();
    CheckEq(camera->IsRunning(), false, "IVantu entry 4, Stop(): IsRunning()", "stopped");
    CheckQuiet(sink, "Stop");

    CheckEq(camera->Start(), 1, "IVantu entry 2, Start() after Stop");
    Check(WaitFor(&sink.frames, AtomicLoad(&sink.frames) + 1), "frames after the second Start");
    // Destroyed without a Stop, so the destruction itself has to end the worker. The sink is a
    // local variable and must outlive the worker's last event.
    g_api.destroyInstance(camera);  // through IVantu entry 1, while running
    CheckQuiet(sink, "VTU_DestroyInstance, through IVantu entry 1");
    g_api.destroyInstance(nullptr);

    CheckEq(AtomicLoad(&sink.cameraErrors) + AtomicLoad(&sink.noImages), 0, "error events");
    sink.Report("simulated camera");
    CheckEq(g_api.hasRSSDK(), true, "VTU_HasRSSDK()");
    CheckEq(g_api.checkEnv(), true, "VTU_CheckEnv()");
    CheckEq(g_api.resetCheckState(), true, "VTU_ResetCheckState()");
    CheckEq(AtomicLoad(&g_lineCount), 0, "log lines from a working camera");
}

// With no runtime module beside the library.
void NoRuntime() {
    g_api.setLogHook(nullptr);  // changes nothing
    g_api.setLogHook(&Hook);
    g_api.setLogHook(&OtherHook);  // ignored: the first hook stays
    CheckEq(g_api.hasRSSDK(), false, "VTU_HasRSSDK() with no runtime");
    CheckEq(g_api.checkEnv(), false, "VTU_CheckEnv() with no runtime");
    CheckEq(g_api.resetCheckState(), true, "VTU_ResetCheckState()");

    Sink sink;
    IVantu* camera = g_api.createInstance(&sink);
    if (!camera) return Check(false, "VTU_CreateInstance returned null");
    sink.sender = camera;
    CheckEq(camera->Start(), 1, "IVantu entry 2, Start()");
    Check(WaitFor(&sink.cameraErrors, 1), "EVENT_CAMERA_ERROR after Start");
    // Waits for both lines before stopping, since a Stop straight after the event could come
    // before the frame step logs.
    Check(WaitFor(&g_lineCount, 2), "the setup line and a frame step's line");
    camera->Stop();
    g_api.destroyInstance(camera);

    // Read after the destruction, when the count is final: the failed setup must be announced
    // exactly once.
    CheckEq(AtomicLoad(&sink.cameraErrors), 1, "EVENT_CAMERA_ERROR events");
    CheckEq(AtomicLoad(&sink.frames), 0, "frames with no runtime");
    sink.Report("no runtime");
    // With fewer lines the wait above has already failed, and the slots would be empty.
    if (AtomicLoad(&g_lineCount) >= 2) {
        Check(Equal(g_lines[0], L"PXCSession::CreateInstance failed"),
              "log line 1 is \"PXCSession::CreateInstance failed\" in 16-bit text");
        Check(Equal(g_lines[1], L"!m_pPXCSenseManager || !m_pCallback"),
              "log line 2 is \"!m_pPXCSenseManager || !m_pCallback\"");
        Check(sink.firstCameraErrorAt < g_lineSequence[0], "EVENT_CAMERA_ERROR comes before its log line");
    }
    CheckEq(AtomicLoad(&g_otherHookCalls), 0, "calls of a second hook, installed after the first");

    // A camera with no sink starts and stops, and never opens a session.
    IVantu* silent = g_api.createInstance(nullptr);
    if (!silent) return Check(false, "VTU_CreateInstance(null) returned null");
    CheckEq(silent->Start(), 1, "IVantu entry 2, Start() with no sink");
    // Gives the worker time to run before it is stopped. Without a sink there are no events to
    // wait for.
    Sleep(150);
    silent->Stop();
    g_api.destroyInstance(silent);
}

// With the runtime of pattern.h beside the library.
void Pattern() {
    g_api.setLogHook(&Hook);
    CheckEq(g_api.hasRSSDK(), true, "VTU_HasRSSDK() with the test runtime");

    struct FrameCase {
        const char* mode;
        bool segmented;
    };
    const FrameCase frameCases[] = {{"segmented", true}, {"unsegmented", false}};
    for (const FrameCase& frameCase : frameCases) {
        // Set before the camera exists, so that the mode is in place by the time its worker opens
        // a session.
        SetEnvironmentVariableA(abi_pattern::kModeVariable, frameCase.mode);
        Sink sink;
        sink.exactPattern = true;
        sink.segmented = frameCase.segmented;
        IVantu* camera = g_api.createInstance(&sink);
        if (!camera) return Check(false, "VTU_CreateInstance returned null");
        sink.sender = camera;
        CheckEq(camera->Start(), 1, "IVantu entry 2, Start()", frameCase.mode);
        Check(WaitFor(&sink.frames, 3), "three frames of the runtime's image", frameCase.mode);
        camera->Stop();
        g_api.destroyInstance(camera);
        // Equal only if no error event came and every frame passed CheckFrame, the byte-for-byte
        // comparison included.
        CheckEq(AtomicLoad(&sink.events), AtomicLoad(&sink.frames), "events that are not frames",
                frameCase.mode);
        sink.Report(frameCase.mode);
    }

    struct StageCase {
        const char* mode;
        const wchar_t* line;
    };
    // One case for each setup step that can fail, with the line the library has to log for it.
    const StageCase stages[] = {
        {"fail-session", L"PXCSession::CreateInstance failed"},
        {"fail-sense-manager", L"PXCSession::CreateSenseManager failed"},
        {"fail-enable", L"PXCSession::Enable3DSeg failed"},
        {"fail-init", L"PXCSession::Init failed"},
    };
    for (const StageCase& stage : stages) {
        SetEnvironmentVariableA(abi_pattern::kModeVariable, stage.mode);
        // g_lines is never cleared, so this count is also the index of the next line: if earlier
        // stages logged 6 lines, this stage's first is g_lines[6]. The previous camera is already
        // destroyed and cannot add one in between.
        const long first = AtomicLoad(&g_lineCount);
        Sink sink;
        IVantu* camera = g_api.createInstance(&sink);
        if (!camera) return Check(false, "VTU_CreateInstance returned null");
        sink.sender = camera;
        CheckEq(camera->Start(), 1, "IVantu entry 2, Start()", stage.mode);
        Check(WaitFor(&sink.cameraErrors, 1), "EVENT_CAMERA_ERROR", stage.mode);
        Check(WaitFor(&g_lineCount, first + 1), "the stage's log line", stage.mode);
        camera->Stop();
        g_api.destroyInstance(camera);
        CheckEq(AtomicLoad(&sink.cameraErrors), 1, "EVENT_CAMERA_ERROR events", stage.mode);
        CheckEq(AtomicLoad(&sink.frames), 0, "frames", stage.mode);
        // Beyond kMaxLines nothing was stored, so the text can be compared only while the index is
        // inside the array.
        if (first < kMaxLines && AtomicLoad(&g_lineCount) > first) {
            Check(Equal(g_lines[first], stage.line), "the stage's log line, word for word", stage.mode);
            Check(sink.firstCameraErrorAt < g_lineSequence[first], "the event comes before the line",
                  stage.mode);
        }
        sink.Report(stage.mode);
    }
    // Null removes the variable from the process's environment.
    SetEnvironmentVariableA(abi_pattern::kModeVariable, nullptr);

    typedef void(VTU_CALL * ReportFn)(long*, long*);
    // Finds a module only if it is already loaded, and does not load it, so a handle shows that
    // the library brought the runtime in.
    WinModule runtime = GetModuleHandleW(L"vantu_sdk_runtime.dll");
    auto report = runtime ? reinterpret_cast<ReportFn>(GetProcAddress(runtime, "VtuAbiRuntimeReport"))
                          : nullptr;
    if (!report) return Check(false, "the test runtime is not the module the library loaded");
    // Starting at -1 makes both checks fail if the report stores nothing.
    long live = -1;
    long violations = -1;
    report(&live, &violations);
    CheckEq(live, 0, "runtime objects still alive after every camera was destroyed");
    CheckEq(violations, 0, "calls the runtime saw against its contract");
}

int Run() {
    wchar_t mode[32];
    if (!Argument(L"--mode=", mode, 32)) {
        Write("usage: abi_host --mode=operations|no-runtime|pattern [--folder=NAME]\n");
        // Exit code 2 means a wrong command line; 1 means that the library could not be loaded or
        // a check failed.
        return 2;
    }
    // LoadApi has already printed what went wrong.
    if (!LoadApi()) return 1;
    if (Equal(mode, L"operations")) {
        Operations();
    } else if (Equal(mode, L"no-runtime")) {
        NoRuntime();
    } else if (Equal(mode, L"pattern")) {
        Pattern();
    } else {
        Write("abi_host: unknown --mode\n");
        return 2;
    }
    Write(g_failures ? "abi_host: FAILED\n" : "abi_host: all checks passed\n");
    return g_failures ? 1 : 0;
}

}  // namespace

#if defined(_MSC_VER)
// No C runtime: the linker's entry point.
extern "C" void __cdecl VtuAbiHostEntry(void) { ExitProcess(static_cast<unsigned>(Run())); }
#else
int main() { return Run(); }
#endif
