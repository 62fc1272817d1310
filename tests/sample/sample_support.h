// What the sample-host and simulator tests share. The test executable lives in
// a staged folder with the library, the simulated camera (as the SDK runtime)
// and a copy of the sample host; it loads the library from there by path, as
// a host does, and runs the sample host as a child process.
#ifndef VANTU_TESTS_SAMPLE_SUPPORT_H
#define VANTU_TESTS_SAMPLE_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_library.h"
#include "vantu.h"

namespace sample {

// Every wait gives up after this long; nothing is timed.
constexpr std::chrono::seconds kWaitLimit{60};

// The six exports, resolved by name from the library beside this executable.
typedef host::VantuApi VantuApi;

// The folder of this executable, UTF-8, with a trailing separator.
std::string ExeFolder();

// The sample host staged beside this executable.
std::string Demo();

// The library beside this executable, loaded once, with a log hook that
// collects the lines (see LogLines). Fails the test when it cannot be loaded.
const VantuApi& Vantu();

// The lines logged so far, as UTF-8, and forgetting them.
std::vector<std::string> LogLines();
void ClearLogLines();

// One event as the sink saw it; frames copied while they were valid.
struct Event {
    int32_t code = 0;
    std::chrono::steady_clock::time_point at;  // when OnEvent was entered
    FrameInfo info{};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
};

class RecordingSink : public IEventCallback {
public:
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override;
    // Waits until `count` events (of `code`, or of any code when 0) arrived.
    bool WaitFor(size_t count, int32_t code = 0);
    std::vector<Event> Events();
    std::vector<Event> Frames();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
};

// A started camera object with its own recording sink; stopped and destroyed
// by the destructor.
class RunningCamera {
public:
    RunningCamera();
    ~RunningCamera();
    RecordingSink& sink() { return sink_; }
    // The first `count` frames, waiting for them; fails the test on time-out.
    std::vector<Event> Frames(size_t count);
    void Stop();

private:
    RecordingSink sink_;
    IVantu* camera_ = nullptr;
};

// Sets (or with nullptr unsets) an environment variable of this process, in
// the process environment itself, where the simulator reads it; restores the
// previous value on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool hadValue_ = false;
    std::string previous_;
};

void SetEnv(const char* name, const char* value);

// A test fixture that unsets the simulator's settings and the fault camera's
// script for the test (so that a developer's own do not leak in) and gives the test an empty folder of
// its own beside the executable.
class SampleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // "<exe folder>/work/<suite>.<test>/", made empty by SetUp.
    std::string WorkFolder() const { return work_; }

private:
    std::string work_;
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// PNG files through the stb reader and writer.
struct Png {
    int width = 0, height = 0, channels = 0;  // channels as stored in the file
    std::vector<uint8_t> bytes;               // as stored, width * height * channels
};
bool ReadPng(const std::string& path, Png* png);
void WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& bytes);
void WriteBytes(const std::string& path, const std::string& bytes);

// Test footage: 37 x 23 RGBA (a row is 148 bytes, the simulator's pitch 256)
// whose colours differ per seed and whose alpha mixes background, foreground
// and soft values.
constexpr int kFootageWidth = 37;
constexpr int kFootageHeight = 23;
std::vector<uint8_t> Footage(int seed);

// Index of the first byte where the two differ, or -1 when they are equal
// (a different length counts from the shorter end).
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Runs `program` (a path) with `args`, its standard output and error going to
// files in `folder` (with `merged`, both to one, in the order written: `out`
// then holds both); waits at most kWaitLimit * 2 and kills it after that.
struct Outcome {
    int exitCode = -1;
    bool timedOut = false;
    std::string out, err;
};
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& folder, bool merged = false);

#if !defined(_WIN32)
// A program running beside the test (POSIX: RunProgram's way there, and the
// tests that signal it or hold its output back). Its standard output goes to
// `out` (a file descriptor, such as a pipe's end; -1: the file "stdout.txt"
// in `folder`) and its standard error to "stderr.txt" in `folder` (with
// `merged`, to its standard output). Killed by the destructor if still
// running.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
          int out = -1, bool merged = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Running();
    void Signal(int number);
    // Its exit status (128 + the signal when a signal ended it); -1 when it
    // did not end within `limit`.
    int Wait(std::chrono::seconds limit = 2 * kWaitLimit);
    // What it wrote so far.
    std::string Out() const;
    std::string Err() const;
    // Waits until Err() (or Out()) holds `part`; false after kWaitLimit.
    bool WaitForErr(const std::string& part);
    bool WaitForOut(const std::string& part);

private:
    int pid_ = -1;
    int status_ = -1;
    std::string outPath_, errPath_;
};
#endif

}  // namespace sample

#endif  // VANTU_TESTS_SAMPLE_SUPPORT_H
