/*
 * Gives the stress tests their instruments: process-wide counts of threads, descriptors, handles
 * and heap, a checking event sink, and a checking log hook. The sink and the hook run inside the
 * library's calls and only record what they see in counters; the test threads poll those counters
 * and compare them later. Both must be opened before a start and closed after a stop, because a
 * call arriving while closed is recorded as late. Waiting is done by sleeping and looking again up
 * to a deadline, and the detected runner decides how far loop counts are reduced.
 */
#include "stress_support.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines the __SANITIZE_ macros, Clang answers through __has_feature. The feature test sits
// in a nested #if because a preprocessor without __has_feature could not parse it in the same
// condition.
#define VANTU_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTU_STRESS_SANITIZED 1
#endif
#endif
#if defined(VANTU_STRESS_SANITIZED)
// The sanitizers' allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#if !defined(_WIN32) && defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define VANTU_STRESS_KNOWS_VALGRIND 1
#endif
#endif

namespace stress {
namespace {

bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Without the header, or when its request answers no, the preload list still decides. Valgrind has
// to be known at run time, as the same binary also runs natively.
bool UnderValgrind() {
#if defined(VANTU_STRESS_KNOWS_VALGRIND)
    if (RUNNING_ON_VALGRIND) return true;
#endif
#if !defined(_WIN32)
    // Without the header: valgrind preloads its own objects.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::string(preload).find("vgpreload") != std::string::npos) return true;
#endif
    return false;
}

bool UnderWine() {
#if defined(_WIN32)
    // Only Wine's ntdll exports this function. The module is already mapped in every Windows
    // process, so a lookup suffices and there is no reference to give back.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The runners found at run time are asked first, so a sanitized binary under Wine is named "wine"
// and gets its divisor of 4, not the sanitizer's.
Load DetectLoad() {
    Load load;
    load.underValgrind = UnderValgrind();
    load.underWine = UnderWine();
    if (load.underValgrind) {
        load.runner = "valgrind";
        load.divisor = 4;
    } else if (load.underWine) {
        load.runner = "wine";
        load.divisor = 4;
    } else if (UnderThreadSanitizer()) {
        load.runner = "tsan";
        load.divisor = 2;
    } else if (UnderAddressSanitizer()) {
        load.runner = "asan";
        load.divisor = 1;
    } else {
#if defined(_WIN32)
        load.runner = "windows";
#else
        load.runner = "native";
#endif
        load.divisor = 1;
    }
    // The environment can replace the divisor but not the runner's name. Only a whole number from
    // 1 to 1000 counts: "8" is taken, while "8x", "0" and "1001" leave the detected divisor in
    // place.
    const char* given = std::getenv("VANTU_STRESS_DIVISOR");
    if (given && *given) {
        char* end = nullptr;
        const long divisor = std::strtol(given, &end, 10);
        if (*end == '\0' && divisor >= 1 && divisor <= 1000) load.divisor = static_cast<int>(divisor);
    }
    return load;
}

#if defined(_WIN32)
// The process's entries in the system's handle table. Wine answers
// GetProcessHandleCount with 0 but keeps this table.
long HandlesInSystemTable() {
    typedef LONG(WINAPI * QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    // Read straight from the bytes the system fills in, so the order and width of the fields set
    // the stride: with 8-byte pointers an entry takes 24 bytes, padding included.
    struct Entry {
        ULONG process;
        UCHAR type;
        UCHAR flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buffer(1 << 16);
    // The table covers the whole system and can grow between two queries, so the size is not
    // computed but doubled from 64 KiB until the answer fits. At 256 MiB it gives up with -1, as
    // it does on any other error.
    for (;;) {
        ULONG needed = 0;
        const LONG status =
            query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) break;
        if (status != kInfoLengthMismatch || buffer.size() >= (size_t{1} << 28)) return -1;
        buffer.resize(buffer.size() * 2);
    }
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    const size_t first = sizeof(ULONG_PTR);  // the entries are aligned after the count
    // A count that would reach past the buffer is refused before any entry is read.
    if (first + size_t{count} * sizeof(Entry) > buffer.size()) return -1;
    long own = 0;
    const DWORD self = GetCurrentProcessId();
    for (ULONG i = 0; i < count; ++i) {
        Entry entry;
        std::memcpy(&entry, buffer.data() + first + i * sizeof(Entry), sizeof entry);
        if (entry.process == self) ++own;
    }
    return own;
}
#endif

// Bytes now allocated, or -1 where no count can be had; a caller must test for that before
// subtracting two readings. Each branch counts in its own way, so only readings from the same
// build and runner compare.
long long HeapBytes() {
#if defined(VANTU_STRESS_SANITIZED)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#elif defined(_WIN32)
    // Every busy block of every heap of the process.
    std::vector<HANDLE> heaps(64);
    for (;;) {
        // The return value is the number of heaps even when the array is too small for them, so a
        // larger answer means growing the array and asking again.
        const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (count == 0) return -1;
        if (count <= heaps.size()) {
            heaps.resize(count);
            break;
        }
        heaps.resize(count);
    }
    long long busy = 0;
    for (HANDLE heap : heaps) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked is left out of the sum.
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry;
        // A null lpData makes HeapWalk begin at the heap's first entry.
        entry.lpData = nullptr;
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return busy;
#else
    if (CurrentLoad().underValgrind) return -1;  // its own allocator keeps no such count
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out the large blocks that malloc maps on their own; hblkhd adds them.
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

#if !defined(_WIN32)
// -1 if the folder cannot be opened. For /proc/self/fd the count includes the descriptor opendir
// itself holds; every reading has that same extra one, so comparisons are unaffected.
long CountEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    long entries = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++entries;
    }
    closedir(dir);
    return entries;
}
#endif

}  // namespace

// Detected at the first call and kept for the life of the process, so a later change to
// VANTU_STRESS_DIVISOR has no effect.
const Load& CurrentLoad() {
    static const Load load = DetectLoad();
    return load;
}

// Integer division with a lower bound of at least 1: Scaled(1000, 10) is 250 with divisor 4, and
// with divisor 1000 the result 1 is raised to 10.
int Scaled(int full, int floor) {
    const int scaled = full / CurrentLoad().divisor;
    const int least = floor < 1 ? 1 : floor;
    return scaled < least ? least : scaled;
}

long CountThreads() {
#if defined(_WIN32)
    // A thread snapshot spans all processes whatever process id is passed, hence the owner check
    // below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    long threads = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++threads;
        // The call may overwrite dwSize with the size it filled in, so it is set again before the
        // next one.
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return threads;
#else
    return CountEntries("/proc/self/task");
#endif
}

// A thread that has been joined can stay in the system's list for a moment, so one count right
// after a stop could be too high. Returns as soon as the count equals `expected`, otherwise the
// last count after the grace time; the caller must compare.
long ThreadsOnceAt(long expected, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const long threads = CountThreads();
        if (threads == expected || std::chrono::steady_clock::now() > deadline) return threads;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

Resources CountResources() {
    Resources r;
#if defined(_WIN32)
    DWORD handles = 0;
    // A count of 0 is treated as no answer and sends the question to the handle table.
    if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) {
        r.handles = static_cast<long>(handles);
    } else {
        r.handles = HandlesInSystemTable();
    }
#else
    r.descriptors = CountEntries("/proc/self/fd");
#endif
    r.threads = CountThreads();
    r.heapBytes = HeapBytes();
    return r;
}

std::string Describe(const Resources& r) {
    return "descriptors " + std::to_string(r.descriptors) + ", handles " + std::to_string(r.handles) +
           ", threads " + std::to_string(r.threads) + ", heap bytes " + std::to_string(r.heapBytes);
}

// Waits until no count is above the baseline; lower ones are accepted, and heap bytes play no
// part. After the wait limit it returns the last reading all the same, so the caller still has to
// check it.
Resources SettleTo(const Resources& baseline) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
        const Resources now = CountResources();
        const bool settled = now.descriptors <= baseline.descriptors && now.handles <= baseline.handles &&
                             now.threads <= baseline.threads;
        if (settled || std::chrono::steady_clock::now() > deadline) return now;
        Pause(std::chrono::milliseconds(20));
    }
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    // This changes the process's environment block, not the copy the C runtime's getenv reads, so
    // on Windows std::getenv does not see the value.
    SetEnvironmentVariableA(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// The two values are stored separately, so call this before events can arrive; a frame in between
// could be held against half of the new size.
void GuardedSink::ExpectSize(int32_t width, int32_t height) {
    m_width.store(width);
    m_height.store(height);
}

// Problems are recorded rather than asserted, and the test reads them later through Problems().
void GuardedSink::OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) {
    if (++m_inCall > 1) Problem("a call began while another was in progress");
    if (!m_open.load()) Problem("a call after Stop or VTU_DestroyInstance returned");
    const bool ownSender = sender == m_sender.load();
    if (!ownSender) Problem("a call with another object as sender");
    // IsRunning is asked only of the expected object, as a foreign pointer might not be usable. It
    // is asked only while armed, since during Start or Stop either answer can be right; the tests
    // arm after Start returned and disarm before Stop.
    if (ownSender && m_armed.load() && !sender->IsRunning()) {
        Problem("IsRunning false during a call between Start and Stop");
    }
    switch (code) {
        case EVENT_FRAME: {
            // Slot 0 counts frames, 1 missing images, 2 camera errors. A slot rises before the
            // delay, so during a slow call it is already ahead of m_calls.
            ++m_codes[0];
            const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
            const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
            if (!info || !mask) {
                Problem("EVENT_FRAME without its FrameInfo or mask");
                break;
            }
            // Widened before multiplying: 40000 x 40000 x 4 would not fit in 32 bits.
            const int64_t w = info->width, h = info->height;
            if (info->kind != 8) Problem("FrameInfo::kind " + std::to_string(info->kind));
            // A 3 x 2 frame must have size 24 and a mask of 6 bytes. Leaving the case on a
            // mismatch keeps the loops below from reading past the pixels or the mask. An empty
            // frame may have null pixels.
            if (w < 0 || h < 0 || info->size != w * h * 4 || (info->size > 0 && !info->pixels) ||
                static_cast<int64_t>(mask->size()) != w * h) {
                Problem("EVENT_FRAME sizes: " + std::to_string(w) + " x " + std::to_string(h) + ", size " +
                        std::to_string(info->size) + ", mask " + std::to_string(mask->size()));
                break;
            }
            const int32_t ew = m_width.load(), eh = m_height.load();
            // Zero for both means that no size was asked for.
            if ((ew != 0 || eh != 0) && (w != ew || h != eh)) {
                Problem("a frame of " + std::to_string(w) + " x " + std::to_string(h) + ", not " +
                        std::to_string(ew) + " x " + std::to_string(eh));
            }
            // One nonzero fourth byte anywhere makes the frame segmented, and the mask must then
            // repeat every fourth byte. If all are zero, the mask must be 255 throughout.
            bool segmented = false;
            for (int64_t i = 0; i < w * h && !segmented; ++i) segmented = info->pixels[i * 4 + 3] != 0;
            for (int64_t i = 0; i < w * h; ++i) {
                const unsigned char expected = segmented ? info->pixels[i * 4 + 3] : 255;
                if ((*mask)[static_cast<size_t>(i)] != expected) {
                    Problem("mask byte " + std::to_string(i) + " is not the pixel's fourth byte");
                    // Ends the comparison at the first wrong byte, so a bad frame adds one problem
                    // instead of one per pixel.
                    break;
                }
            }
            break;
        }
        case EVENT_NO_IMAGE:
        case EVENT_CAMERA_ERROR:
            ++m_codes[code == EVENT_NO_IMAGE ? 1 : 2];
            if (param1 != 0 || param2 != 0) Problem("an error event with parameters");
            break;
        default:
            Problem("unknown event code " + std::to_string(code));
    }
    const int delay = m_delayMs.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // The call leaves m_inCall before it enters m_calls, so whoever sees the new total no longer
    // finds this call in progress. m_calls thus counts finished calls.
    --m_inCall;
    ++m_calls;
}

// Polls, as the other waits do: a mutex or condition variable that the
// worker and this thread contend for would, on Windows, get a kernel
// handle of its own at some random moment, which the storms' handle count
// would take for a leak.
bool GuardedSink::WaitForCallsAbove(uint64_t calls) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Compares with a running total, not with calls made since the wait began, so a call that came
    // earlier but after the caller took its count also ends the wait.
    while (m_calls.load() <= calls) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Looks once a millisecond, so a short call can slip between two looks; give the sink a delay to
// make this dependable. The call may be over again by the time the caller acts.
bool GuardedSink::WaitUntilInCall() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (m_inCall.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void GuardedSink::Problem(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // All problems are counted but only the first five keep their text, so a fault repeated in
    // every call cannot grow the string without end.
    if (++m_problemCount <= 5) m_firstProblems += "\n  " + what;
}

std::string GuardedSink::Problems() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_problemCount == 0) return std::string();
    return std::to_string(m_problemCount) + " problem(s), the first:" + m_firstProblems;
}

namespace log_hook {
namespace {

// The position here is also the index into g_linesOf.
const host::Line* const kKnown[] = {&host::kCreateInstanceFailed, &host::kCreateSenseManagerFailed,
                                    &host::kEnable3DSegFailed, &host::kInitFailed, &host::kNoSessionOrSink};
constexpr size_t kKnownCount = sizeof kKnown / sizeof kKnown[0];

std::atomic<bool> g_open{false};
std::atomic<int> g_delayMs{0};
// The counters are process-wide and are not reset by Open or Close, so a test takes a reading
// first and checks the difference.
std::atomic<uint64_t> g_lines{0};
std::atomic<uint64_t> g_linesOf[kKnownCount] = {};
std::atomic<uint64_t> g_late{0};
std::atomic<uint64_t> g_unknown{0};
std::atomic<int> g_inCall{0};

}  // namespace

void Hook(const vtu_char16* text) {
    ++g_inCall;
    // Judged at the start of the line: one that began before Close and is still blocked afterwards
    // is not late, but shows up in InCall().
    if (!g_open.load()) ++g_late;
    // A null text is handled as an empty line.
    const host::Line line = text ? host::Line(text) : host::Line();
    // kKnownCount, one past the last index, stands for "not found".
    size_t known = kKnownCount;
    for (size_t i = 0; i < kKnownCount; ++i) {
        if (line == *kKnown[i]) known = i;
    }
    if (known == kKnownCount) {
        ++g_unknown;
    } else {
        ++g_linesOf[known];
    }
    const int delay = g_delayMs.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    --g_inCall;
    // Counted once finished, as in the sink, while g_linesOf rises before the delay; during a
    // blocked line LinesOf() can be ahead of Lines().
    ++g_lines;
}

void Open() { g_open.store(true); }
void Close() { g_open.store(false); }
// Applies from the next line on; a line already sleeping keeps the delay it read.
void SetDelay(std::chrono::milliseconds delay) { g_delayMs.store(static_cast<int>(delay.count())); }
uint64_t Lines() { return g_lines.load(); }
uint64_t Late() { return g_late.load(); }
uint64_t Unknown() { return g_unknown.load(); }
int InCall() { return g_inCall.load(); }

uint64_t LinesOf(const host::Line& text) {
    for (size_t i = 0; i < kKnownCount; ++i) {
        if (text == *kKnown[i]) return g_linesOf[i].load();
    }
    // A text outside the known table also gives 0, so 0 does not prove that it was never logged.
    return 0;
}

bool WaitForLinesAbove(uint64_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (g_lines.load() <= lines) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitUntilInCall() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (g_inCall.load() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace log_hook

// Meant for a moment when no worker runs, since a live session rightly holds things not yet given
// back. `why` must not be null and is written only on failure.
bool Balanced(const VtuFaultCounters& c, std::string* why) {
    struct Pair {
        const char* what;
        int32_t given;
        int32_t back;
    };
    // Sense managers appear twice because each one must be both closed and released.
    const Pair pairs[] = {
        {"sessions released", c.sessionsCreated, c.sessionsReleased},
        {"sense managers closed", c.senseManagersCreated, c.senseManagersClosed},
        {"sense managers released", c.senseManagersCreated, c.senseManagersReleased},
        {"frames released", c.framesAcquired, c.framesReleased},
        {"images released", c.imagesCreated, c.imagesReleased},
        {"accesses released", c.accessesOpened, c.accessesReleased},
    };
    for (const Pair& p : pairs) {
        // Inequality catches both directions: 7 of 8 is a leak, 9 of 8 something given back twice.
        // Only the first pair that differs is reported.
        if (p.given != p.back) {
            *why = std::string(p.what) + ": " + std::to_string(p.back) + " of " + std::to_string(p.given);
            return false;
        }
    }
    if (c.violations != 0) {
        *why = std::to_string(c.violations) + " rule(s) broken, the first: " + host::FirstViolation();
        return false;
    }
    return true;
}

}  // namespace stress
