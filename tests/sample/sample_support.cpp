/*
 * Loads the library once per process for the sample host's tests, records what its cameras
 * deliver, runs programs as children and gives each test a clean folder and environment. Log lines
 * from the library's hook go into one list shared by the whole process, which SetUp empties. A
 * running camera calls RecordingSink::OnEvent, which stores a copy under a mutex and wakes the
 * test waiting for it. RunProgram sends a child's output to files, waits with a limit and reads
 * the files once the child has ended. Many helpers report failures to GoogleTest themselves.
 */
#include "sample_support.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Handed to posix_spawn below, so a child sees what SetEnv has changed in this process.
extern char** environ;
#endif

namespace sample {
namespace {

namespace fs = std::filesystem;

std::mutex g_logMutex;
std::vector<std::string> g_logLines;  // guarded by g_logMutex

void CollectLogLine(const vtu_char16* line) {
    std::string narrow;
    for (const vtu_char16* p = line; p && *p; ++p) {
        // One '?' for each UTF-16 unit outside ASCII, so a surrogate pair shows as two. A null
        // line is kept as an empty string.
        narrow.push_back(uint16_t(*p) < 0x80 ? char(*p) : '?');
    }
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.push_back(narrow);
}

#if defined(_WIN32)
std::wstring Wide(const std::string& utf8) {
    // The API refuses a length of 0. Below, the first call measures and the second fills; as the
    // length is given, no terminator is counted.
    if (utf8.empty()) return std::wstring();
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], units);
    return out;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

// One argument for CommandLineToArgvW's rules: quoted, with the backslashes
// before a quote (or before the closing quote) doubled.
std::wstring Quote(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before a quote they double
        // and one more escapes the quote, so one becomes three; before any other character they
        // stay as they are.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

bool ReadEnv(const std::string& name, std::string* value) {
    const std::wstring wideName = Wide(name);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // This size includes the terminator, so a variable set to nothing gives 1 and counts as set.
    // The second call returns the length without it, and resize drops it.
    if (length == 0) return false;
    std::wstring buffer(length, L'\0');
    const DWORD got = GetEnvironmentVariableW(wideName.c_str(), &buffer[0], length);
    buffer.resize(got);
    *value = Utf8(buffer);
    return true;
}
#else
bool ReadEnv(const std::string& name, std::string* value) {
    const char* text = std::getenv(name.c_str());
    if (!text) return false;
    *value = text;
    return true;
}
#endif

// A file that cannot be opened reads as empty, with no failure recorded.
std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

VantuApi LoadOnce() {
    VantuApi api;
    std::string error;
    if (!host::LoadVantu(".", &api, &error)) {
        ADD_FAILURE() << error;
        return VantuApi();
    }
    api.setLogHook(&CollectLogLine);
    return api;
}

}  // namespace

std::string ExeFolder() {
#if defined(_WIN32)
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    path.resize(length);
    return Utf8(path.substr(0, path.find_last_of(L"\\/") + 1));
#else
    char buffer[PATH_MAX];
    // readlink writes no terminator and gives -1 on failure, so the path is built from the length.
    // After a failure it is empty, find_last_of gives npos, npos + 1 is 0, and the folder is empty
    // too.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    const std::string path(buffer, length > 0 ? size_t(length) : 0);
    return path.substr(0, path.find_last_of('/') + 1);
#endif
}

std::string Demo() {
#if defined(_WIN32)
    return ExeFolder() + "vantu_demo.exe";
#else
    return ExeFolder() + "vantu_demo";
#endif
}

// The load happens on the first call only, but the check runs on each call, so a failed load shows
// in each test that asks for the library.
const VantuApi& Vantu() {
    static const VantuApi api = LoadOnce();
    EXPECT_TRUE(api.createInstance && api.destroyInstance && api.setLogHook && api.hasRSSDK &&
                api.checkEnv && api.resetCheckState)
        << "the library beside " << ExeFolder() << " could not be loaded with its six exports";
    return api;
}

std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_logLines;
}

void ClearLogLines() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.clear();
}

// A frame's two parameters carry addresses, and its pixels do not outlast this call, so the event
// takes copies before it joins the list. The time is taken first, so that copying does not delay
// it.
void RecordingSink::OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) {
    Event event;
    event.code = code;
    event.at = std::chrono::steady_clock::now();
    if (code == EVENT_FRAME) {
        const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
        event.info = *info;
        if (info->pixels && info->size > 0) event.pixels.assign(info->pixels, info->pixels + info->size);
        event.mask.assign(mask->begin(), mask->end());
        event.info.pixels = nullptr;  // not valid after this call
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    arrived_.notify_all();
}

// Counts from the start of the list, so events that came before the call count too. A code of 0
// counts them whatever their code. False means that kWaitLimit passed first.
bool RecordingSink::WaitFor(size_t count, int32_t code) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, kWaitLimit, [&] {
        size_t seen = 0;
        for (const Event& e : events_) seen += (code == 0 || e.code == code) ? 1 : 0;
        return seen >= count;
    });
}

std::vector<Event> RecordingSink::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<Event> RecordingSink::Frames() {
    std::vector<Event> frames;
    // Events() returns a copy, so moving out of it leaves the sink's own list whole.
    for (Event& e : Events()) {
        if (e.code == EVENT_FRAME) frames.push_back(std::move(e));
    }
    return frames;
}

RunningCamera::RunningCamera() {
    const VantuApi& api = Vantu();
    if (!api.createInstance) return;
    camera_ = api.createInstance(&sink_);
    EXPECT_NE(camera_, nullptr);
    if (camera_) {
        EXPECT_EQ(camera_->Start(), 1);
    }
}

RunningCamera::~RunningCamera() {
    Stop();
    // The camera was given the address of sink_, so it must go here, in the body, while the
    // members still exist.
    if (camera_) Vantu().destroyInstance(camera_);
}

// The destructor calls this again after a test has done so, so the camera's Stop() must bear a
// second call.
void RunningCamera::Stop() {
    if (camera_) camera_->Stop();
}

// Frames beyond the first count are dropped. After a timeout the list is shorter, so a caller must
// check its size before indexing.
std::vector<Event> RunningCamera::Frames(size_t count) {
    EXPECT_TRUE(sink_.WaitFor(count, EVENT_FRAME)) << "fewer than " << count << " frames arrived";
    std::vector<Event> frames = sink_.Frames();
    if (frames.size() > count) frames.resize(count);
    return frames;
}

// A null value removes the variable. On Windows this changes the process's own environment block,
// which ReadEnv reads, and not the C runtime's copy behind getenv.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(value).c_str() : nullptr);
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Read before SetEnv overwrites it. hadValue_ keeps unset apart from empty, so the destructor
    // removes a variable that was not there before.
    hadValue_ = ReadEnv(name_, &previous_);
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_.c_str(), hadValue_ ? previous_.c_str() : nullptr); }

void SampleTest::SetUp() {
    for (const char* name : {"VANTU_SIM_WIDTH", "VANTU_SIM_HEIGHT", "VANTU_SIM_FPS",
                             "VANTU_SIM_FIRST_FRAME", "VANTU_SIM_PLAYBACK", "VANTU_FAULT_SCRIPT"}) {
        // Removed until TearDown, so that settings from the caller's shell reach neither the
        // library nor the child programs.
        cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = fs::u8path(ExeFolder()) / "work" /
                            (std::string(test->test_suite_name()) + "." + test->name());
    std::error_code error;
    // A failed run leaves its folder behind, so old files go first. Errors of both calls are
    // passed over; the ASSERT catches a folder that could not be made.
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    ASSERT_TRUE(fs::is_directory(folder)) << folder.u8string();
    // Ends in a separator, so that file names can be appended directly.
    work_ = folder.u8string() + char(fs::path::preferred_separator);
    ClearLogLines();
}

void SampleTest::TearDown() {
    // The folder stays when the test failed, to be looked at.
    if (!HasFailure()) {
        std::error_code error;
        fs::remove_all(fs::u8path(work_), error);
    }
    cleared_.clear();
}

bool ReadPng(const std::string& path, Png* png) {
    int width = 0, height = 0, channels = 0;
    // The last 0 keeps the file's own channel count. On failure *png is left as it was.
    stbi_uc* bytes = stbi_load(path.c_str(), &width, &height, &channels, 0);
    if (!bytes) return false;
    png->width = width;
    png->height = height;
    png->channels = channels;
    png->bytes.assign(bytes, bytes + size_t(width) * height * channels);
    stbi_image_free(bytes);
    return true;
}

void WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& bytes) {
    // stb is given no buffer size, so a short buffer would be read past its end. ASSERT leaves
    // this function only; the caller runs on.
    ASSERT_EQ(bytes.size(), size_t(width) * height * channels);
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, channels, bytes.data(), width * channels), 0)
        << path;
}

std::vector<uint8_t> Footage(int seed) {
    const size_t pixels = size_t(kFootageWidth) * kFootageHeight;
    std::vector<uint8_t> rgba(pixels * 4);
    // The same seed gives the same bytes. With seed 1, byte 100 is 700 + 31 + 3 = 734, which
    // narrows to 222. The i >> 5 term keeps the pattern from repeating every 256 bytes.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + seed * 31 + (i >> 5));
    for (size_t p = 0; p < pixels; ++p) {
        // Replaces the alpha byte so that each five pixels hold one clear, one opaque and three in
        // between: 0, 255, then 80, 120 and 160 plus the seed.
        rgba[4 * p + 3] = uint8_t(p % 5 == 0 ? 0 : (p % 5 == 1 ? 255 : 40 * (p % 5) + seed));
    }
    return rgba;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// Gives -1 for equal buffers. If one is the start of the other, the answer is the shorter length:
// {1, 2} against {1, 2, 3} gives 2.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return long(i);
    }
    return a.size() == b.size() ? -1 : long(n);
}

// Output goes to files, not pipes, so a child that writes a lot cannot block on a full pipe while
// this side waits. When merged, both streams share stdout.txt and outcome.err stays empty. The
// folder must end in a separator.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& folder, bool merged) {
    Outcome outcome;
    const std::string outPath = folder + "stdout.txt";
    const std::string errPath = folder + "stderr.txt";
    const auto limit = 2 * kWaitLimit;
#if defined(_WIN32)
    std::wstring command = Quote(Wide(program));
    for (const std::string& arg : args) command += L" " + Quote(Wide(arg));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    PROCESS_INFORMATION process{};
    // Wine now and then loses a new process before its start-up is done,
    // before any of the program's own code has run: CreateProcessW then
    // fails with ERROR_INTERNAL_ERROR. That says nothing of the program, so
    // it is started again, at most twice more.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        HANDLE out = CreateFileW(Wide(outPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE err = merged ? out
                            : CreateFileW(Wide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &process);
        // Taken before the handles are closed, as a later call may change the last error.
        error = started ? ERROR_SUCCESS : GetLastError();
        CloseHandle(out);
        if (!merged) CloseHandle(err);
        if (error != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "%s did not get through its start-up (error %lu, attempt %d of 3)\n",
                     program.c_str(), error, attempt);
    }
    if (error != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot start " << program << " (error " << error << ")";
        return outcome;
    }
    const DWORD waited =
        WaitForSingleObject(process.hProcess,
                            DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    if (waited != WAIT_OBJECT_0) {
        outcome.timedOut = true;
        TerminateProcess(process.hProcess, 99);
        // TerminateProcess returns before the process is gone; waiting makes the exit code final
        // and the output files complete.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.exitCode = int(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    Child child(program, args, folder, -1, merged);
    if (!child.Started()) return outcome;
    outcome.exitCode = child.Wait(limit);
    // Wait gives -1 at the limit, which no ended child does. After SIGKILL the second Wait gives
    // 128 + 9 = 137, unless the child had just ended by itself.
    if (outcome.exitCode < 0) {
        outcome.timedOut = true;
        child.Signal(SIGKILL);
        outcome.exitCode = child.Wait(limit);
    }
#endif
    outcome.out = ReadFile(outPath);
    if (!merged) outcome.err = ReadFile(errPath);
    EXPECT_FALSE(outcome.timedOut) << program << " did not end in time";
    return outcome;
}

#if !defined(_WIN32)
Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
             int out, bool merged)
    : outPath_(out < 0 ? folder + "stdout.txt" : std::string()),
      errPath_(merged ? std::string() : folder + "stderr.txt") {
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once the list is full, because growing it could move the strings.
    for (std::string& s : argvStrings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out < 0) {
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    }
    if (merged) {
        // Must follow the action that sets descriptor 1. Duplicating it shares one file offset, so
        // the two streams do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << " (error " << spawned << ")";
        return;
    }
    pid_ = pid;
}

Child::~Child() {
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

// Also collects the child's end. waitpid can do that only once, so the result is kept in status_,
// and a value of 0 or more means ended.
bool Child::Running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // As shells report it: exit(3) gives 3, and death by SIGKILL gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

void Child::Signal(int number) {
    // Asking Running() first keeps a signal from going to a collected child, whose number the
    // system may have given to another process.
    if (Running()) kill(pid_, number);
}

int Child::Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string Child::Out() const { return outPath_.empty() ? std::string() : ReadFile(outPath_); }
std::string Child::Err() const { return errPath_.empty() ? std::string() : ReadFile(errPath_); }

namespace {

// Reads the whole text again each time, so text already there succeeds at once. It does not watch
// the child: one that ends without writing the part still costs the full kWaitLimit.
bool WaitForText(const std::function<std::string()>& read, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (read().find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

// A merged child has no error file and Err() stays empty, so use WaitForOut for it.
bool Child::WaitForErr(const std::string& part) {
    return WaitForText([this] { return Err(); }, part);
}

// With a descriptor given as out, Out() is empty and this can only time out.
bool Child::WaitForOut(const std::string& part) {
    return WaitForText([this] { return Out(); }, part);
}
#endif

}  // namespace sample
