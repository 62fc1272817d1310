// vantu_demo: the sample host. It uses the library exactly as a customer's
// host would - loaded by path, six exports resolved by name, one camera object
// with its own sink - and shows what it receives as PNG files.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "files.h"
#include "library.h"
#include "mailbox.h"
#include "options.h"
#include "output_folder.h"
#include "pictures.h"
#include "recording.h"

namespace {

using demo::Clock;

// The library's pause between two frame steps.
constexpr double kLibraryPauseMs = 100.0;
// Without a frame for this long, the camera is taken to have stopped.
constexpr auto kStallLimit = std::chrono::seconds(10);
// --recover gives up after this many restarts in a row that bring no frame.
constexpr int kRestartsWithoutFrame = 3;

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_signal{0};
bool g_stderrTerminal = false;  // set before the handlers are installed

// The signals that end a run early, with its summary and pictures, and how
// each is told.
struct StopSignal {
    int number;
    const char* name;
    const char* said;  // written at once, from the handler
};
const StopSignal kStopSignals[] = {
    {SIGINT, "Ctrl-C", "vantu_demo: Ctrl-C: stopping, waiting for the camera to end its frame step "
                       "(Ctrl-C again ends at once)\n"},
    {SIGTERM, "SIGTERM", "vantu_demo: SIGTERM: stopping, waiting for the camera to end its frame step\n"},
#if defined(SIGHUP)
    {SIGHUP, "SIGHUP", "vantu_demo: SIGHUP: stopping, waiting for the camera to end its frame step\n"},
#endif
#if defined(SIGBREAK)
    {SIGBREAK, "Ctrl-Break", "vantu_demo: Ctrl-Break: stopping, waiting for the camera to end its frame step\n"},
#endif
};

void WriteError(const char* text) {
    size_t length = 0;
    while (text[length]) ++length;
#if defined(_WIN32)
    (void)!_write(2, text, unsigned(length));
#else
    (void)!write(2, text, length);
#endif
}

// Says at once that the run is stopping - Stop may wait for a stalled
// camera's frame step - and lets the main thread stop it. A second signal
// gets the default action: it ends the program at once.
extern "C" void OnStopSignal(int number) {
    std::signal(number, SIG_DFL);
    if (g_interrupted.exchange(true)) return;
    g_signal.store(number);
    for (const StopSignal& s : kStopSignals) {
        if (s.number != number) continue;
        if (g_stderrTerminal) WriteError("\n");
        WriteError(s.said);
    }
}

const char* StopSignalName(int number) {
    for (const StopSignal& s : kStopSignals) {
        if (s.number == number) return s.name;
    }
    return "a signal";
}

// "1 frame", "2 frames".
std::string Count(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string MedianAndWorst(std::vector<double> values) {
    if (values.empty()) return "n/a";
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    return "median " + Fixed(median, 1) + " ms, worst " + Fixed(values.back(), 1) + " ms";
}

std::string EventName(int32_t code) {
    switch (code) {
        case EVENT_FRAME: return "EVENT_FRAME";
        case EVENT_NO_IMAGE: return "EVENT_NO_IMAGE";
        case EVENT_CAMERA_ERROR: return "EVENT_CAMERA_ERROR";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "code 0x%X", unsigned(code));
            return text;
        }
    }
}

std::string EventLabel(int32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", unsigned(code));
    return EventName(code) + " (" + hex + ")";
}

// One line of the run's timeline on standard output: seconds since the start,
// then what happened.
void Timeline(Clock::time_point start, Clock::time_point at, const std::string& what) {
    demo::EndProgress();
    std::printf("%10.3f s  %s\n", std::chrono::duration<double>(at - start).count(), what.c_str());
    std::fflush(stdout);
}

// The session-setup lines of the library, and what each means for a host.
std::string SetupFailureReason(const std::string& line, const std::string& libraryPath) {
    if (line == "PXCSession::CreateInstance failed") {
        // The library does not say which of its checks failed; this program
        // makes them again from outside.
        std::string why = demo::DiagnoseRuntime(libraryPath);
        if (why.find("no camera to offer") != std::string::npos) {
            // Name the setting that can cause it, when one is set.
            if (std::getenv("VANTU_FAULT_SCRIPT")) {
                why += " (VANTU_FAULT_SCRIPT is set: the fault camera offers none when its script says "
                       "\"fail session\")";
            }
            if (std::getenv("VANTU_SIM_PLAYBACK")) {
                why += " (VANTU_SIM_PLAYBACK is set: the simulated camera refuses a session when its playback "
                       "folder holds no usable PNG file; see its messages above)";
            }
        }
        return why;
    }
    // The OpenNI2 camera gives no sense manager without a usable OpenNI2, and
    // fails Init without a device it can use; its message says which.
    if (line == "PXCSession::CreateSenseManager failed") {
        return "the SDK runtime gave no sense manager (with the OpenNI2 camera: OpenNI2 not installed or not "
               "usable; see its message above)";
    }
    if (line == "PXCSession::Enable3DSeg failed") return "3D segmentation could not be enabled";
    if (line == "PXCSession::Init failed") {
        return "the camera pipeline could not be started (with the OpenNI2 camera: no device, or one it cannot "
               "use; see its message above)";
    }
    return std::string();
}

// What the run saw, for the summary.
struct Run {
    int frames = 0;
    int width = 0, height = 0;
    int malformed = 0;
    int nothingSegmented = 0;
    std::map<int32_t, int> events;
    int logLines = 0;
    std::string setupFailure;  // the last setup line seen before a frame, if any
    std::vector<double> intervalsMs, stepsMs, sinkMs;
    Clock::time_point firstFrameAt, lastFrameAt;
    bool stalled = false;
    int restarts = 0;        // --recover: camera stopped and started again
    bool gaveUp = false;     // --recover: restarts brought no frame back
    bool restartFailed = false;
    std::string writeFailure;  // the first file of --record or --out that could not be written
};

struct Verdict {
    std::string why;  // empty when all went well
    int status = demo::kExitFrames;
};

// What went wrong in the run, in one line, and the exit status it gives.
Verdict Judge(const Run& run, const demo::Options& options, bool timed, const std::string& libraryPath) {
    if (!run.writeFailure.empty()) {
        return {"the run stopped on a write failure: " + run.writeFailure, demo::kExitFiles};
    }
    if (run.restartFailed) return {"the camera object's worker could not be started again", demo::kExitNoFrames};
    if (run.gaveUp) {
        std::string why = "the camera kept failing: " + std::to_string(kRestartsWithoutFrame) +
                          " restarts in a row after EVENT_CAMERA_ERROR brought no frame back";
        if (!run.setupFailure.empty()) {
            why += "; " + SetupFailureReason(run.setupFailure, libraryPath) + " (log: \"" + run.setupFailure + "\")";
        }
        return {why, demo::kExitNoFrames};
    }
    if (run.frames == 0) {
        const auto count = [&](int32_t code) {
            const auto found = run.events.find(code);
            return found == run.events.end() ? 0 : found->second;
        };
        const int errors = count(EVENT_CAMERA_ERROR), noImages = count(EVENT_NO_IMAGE);
        std::string why;
        if (!run.setupFailure.empty()) {
            why = SetupFailureReason(run.setupFailure, libraryPath) + " (log: \"" + run.setupFailure + "\")";
        } else if (g_interrupted.load()) {
            why = std::string("stopped by ") + StopSignalName(g_signal.load()) + " before the first frame";
        } else if (errors || noImages) {
            why = "the camera reported " + std::to_string(errors) + " EVENT_CAMERA_ERROR and " +
                  std::to_string(noImages) + " EVENT_NO_IMAGE instead";
        } else if (timed && !run.stalled) {
            why = "none came within " + Fixed(options.seconds, 1) + " s";
        } else {
            why = "nothing came within " + std::to_string(kStallLimit.count()) + " s";
        }
        return {"no frame arrived: " + why, demo::kExitNoFrames};
    }
    if (run.stalled) {
        return {"the camera stopped delivering: no frame for " + std::to_string(kStallLimit.count()) +
                    " s after frame " + std::to_string(run.frames),
                demo::kExitNoFrames};
    }
    return {};
}

struct Chosen {
    int index;
    std::unique_ptr<demo::Frame> frame;
};

int Fail(const std::string& message, int status) {
    demo::ErrorLine("vantu_demo: " + message);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    demo::Options options;
    std::string error;
    if (!demo::ParseOptions(demo::Arguments(argc, argv), &options, &error)) {
        return Fail(error + " (see --help)", demo::kExitUsage);
    }
    if (options.help) {
        std::fputs(demo::Usage().c_str(), stdout);
        return demo::kExitFrames;
    }

    // Where the files go is checked before anything is loaded. The output
    // folder's pictures of an earlier run (by this program's own names,
    // nothing else) are removed, so that the folder shows this run only.
    if (!demo::MakeWritableFolder(options.out, "output folder", &error)) return Fail(error, demo::kExitFiles);
    const int removed = demo::RemoveEarlierPictures(options.out, &error);
    if (removed < 0) return Fail(error, demo::kExitFiles);
    const std::filesystem::path outFolder = std::filesystem::u8path(options.out);
    demo::Recorder recorder;
    if (!options.record.empty() && !recorder.Open(options.record, &error)) return Fail(error, demo::kExitFiles);

    demo::VantuLibrary vantu;
    if (!demo::LoadVantu(&vantu, &error)) return Fail(error, demo::kExitNoFrames);

    // Log lines are posted to the main thread too: they tell why frames fail
    // to come. The hook is installed once, before any camera starts.
    static demo::Mailbox mailbox;
    demo::SetLogMailbox(&mailbox);
    vantu.setLogHook(&demo::PrintLogLine);

    std::printf("library: %s\n", vantu.path.c_str());
    if (removed > 0) {
        std::printf("output folder: removed %s of an earlier run from %s\n",
                    Count(removed, "picture", "pictures").c_str(), options.out.c_str());
    }
    std::printf("VTU_HasRSSDK: %s\n", vantu.hasRSSDK() ? "yes" : "no");
    std::printf("VTU_CheckEnv: %s\n", vantu.checkEnv() ? "yes" : "no");
    std::printf("VTU_ResetCheckState: %s\n", vantu.resetCheckState() ? "true" : "false");
    std::fflush(stdout);

    demo::CopyingSink sink(mailbox);
    IVantu* camera = vantu.createInstance(&sink);
    if (!camera) return Fail("VTU_CreateInstance gave no camera object", demo::kExitNoFrames);
    g_stderrTerminal = demo::StderrIsTerminal();
    for (const StopSignal& s : kStopSignals) std::signal(s.number, OnStopSignal);
    const Clock::time_point start = Clock::now();
    if (camera->Start() != 1) {
        vantu.destroyInstance(camera);
        return Fail("the camera object's worker could not be started", demo::kExitNoFrames);
    }
    const bool timed = options.seconds > 0;
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));

    Run run;
    demo::ContactSheet sheet(10, timed ? 0 : options.frames);
    std::unique_ptr<demo::Image> background;
    std::vector<Chosen> chosen;  // first frame, first with nothing segmented
    std::unique_ptr<demo::Frame> last;
    bool firstEmptySeen = false;
    // When the camera last delivered (or was started): a stall is judged by
    // the camera's own deliveries, so frames that queued up while this thread
    // was busy are taken before any stall is declared.
    Clock::time_point lastFrameOrStart = start;
    int generation = 0;            // of the camera's current worker
    int restartsWithoutFrame = 0;  // since the last frame
    auto timeline = [&](const demo::Message& message) {
        if (message.kind == demo::Message::Kind::kLogLine) {
            ++run.logLines;
            Timeline(start, message.at, "log \"" + message.line + "\"");
        } else if (message.code != EVENT_FRAME) {
            ++run.events[message.code];
            Timeline(start, message.at, EventLabel(message.code));
        }
    };
    for (;;) {
        if (g_interrupted.load()) break;
        const Clock::time_point now = Clock::now();
        if (timed && now >= end) break;
        Clock::time_point wake = std::min(lastFrameOrStart + kStallLimit, now + std::chrono::milliseconds(200));
        if (timed) wake = std::min(wake, end);
        demo::Message message;
        if (!mailbox.Take(&message, wake)) {
            if (Clock::now() - lastFrameOrStart >= kStallLimit) {
                run.stalled = true;
                break;
            }
            continue;
        }

        timeline(message);
        if (message.kind == demo::Message::Kind::kLogLine) {
            const std::string reason = SetupFailureReason(message.line, vantu.path);
            if (!reason.empty() && run.frames == 0) {
                run.setupFailure = message.line;
                // With --recover the restarts decide; this line may well be
                // the old session's, come after its restart.
                if (!options.recover) break;
            }
            continue;
        }
        if (message.code == EVENT_CAMERA_ERROR && options.recover && message.generation == generation) {
            // The sink only posted the event; stopping and starting happens
            // here, on the main thread: Stop waits for the very worker that
            // called OnEvent. Events the old worker raised meanwhile carry
            // its generation and start no second restart.
            if (restartsWithoutFrame >= kRestartsWithoutFrame) {
                run.gaveUp = true;
                break;
            }
            Timeline(start, Clock::now(),
                     "recover: stopping and starting the camera (restart " + std::to_string(run.restarts + 1) + ")");
            camera->Stop();
            generation = sink.NextGeneration();
            if (camera->Start() != 1) {
                run.restartFailed = true;
                break;
            }
            ++run.restarts;
            ++restartsWithoutFrame;
            lastFrameOrStart = Clock::now();
            continue;
        }
        if (message.code != EVENT_FRAME) continue;
        ++run.events[message.code];
        if (message.malformed || !message.frame) {
            ++run.malformed;
            continue;
        }
        std::unique_ptr<demo::Frame> frame = std::move(message.frame);
        ++run.frames;
        if (options.events) {
            Timeline(start, message.at, EventLabel(EVENT_FRAME) + " frame " + std::to_string(run.frames) + ", " +
                                            std::to_string(frame->width) + "x" + std::to_string(frame->height));
        }
        if (restartsWithoutFrame > 0 && message.generation == generation) {
            Timeline(start, message.at,
                     "recover: frames are back after restart " + std::to_string(run.restarts) + " (frame " +
                         std::to_string(run.frames) + ")");
            restartsWithoutFrame = 0;
        }
        if (!recorder.Folder().empty() && !recorder.Write(*frame, &error)) {
            // Said at once; the run stops here.
            run.writeFailure = error;
            demo::ErrorLine("vantu_demo: " + error + "; the run stops");
        }
        if (run.frames == 1) {
            run.firstFrameAt = message.at;
            run.width = frame->width;
            run.height = frame->height;
        } else {
            const double interval =
                std::chrono::duration<double, std::milli>(message.at - run.lastFrameAt).count();
            run.intervalsMs.push_back(interval);
            run.stepsMs.push_back(std::max(0.0, interval - kLibraryPauseMs));
        }
        run.lastFrameAt = message.at;
        lastFrameOrStart = message.at;
        run.sinkMs.push_back(message.sinkMs);
        if (!background || background->width != frame->width || background->height != frame->height) {
            background = std::make_unique<demo::Image>(demo::VirtualBackground(frame->width, frame->height));
        }
        sheet.Offer(run.frames, *frame, *background);
        const bool empty = demo::NothingSegmented(*frame);
        if (empty) ++run.nothingSegmented;
        if (run.frames == 1) {
            chosen.push_back({1, std::make_unique<demo::Frame>(*frame)});
        } else if (empty && !firstEmptySeen) {
            chosen.push_back({run.frames, std::make_unique<demo::Frame>(*frame)});
        }
        firstEmptySeen = firstEmptySeen || empty;
        last = std::move(frame);

        demo::Progress("frames received: " + std::to_string(run.frames) +
                       (timed ? " (" + Fixed(std::chrono::duration<double>(Clock::now() - start).count(), 1) +
                                    " of " + Fixed(options.seconds, 1) + " s)"
                              : "/" + std::to_string(options.frames)));
        if (!run.writeFailure.empty()) break;
        if (!timed && run.frames >= options.frames) break;
    }
    demo::EndProgress();
    // Stop from this thread, never from OnEvent: it waits for the worker.
    camera->Stop();
    vantu.destroyInstance(camera);
    // What came until the worker ended is shown and counted too, every event
    // but the frames after the end of the run.
    for (demo::Message message; mailbox.Take(&message, Clock::now());) timeline(message);

    // The pictures, each written whole; the first that cannot be written
    // ends the writing.
    std::vector<std::string> written;
    auto write = [&](const std::string& name, const demo::Image& image) {
        if (!run.writeFailure.empty()) return;
        if (demo::WritePng((outFolder / name).u8string(), image, &error)) {
            written.push_back(name);
        } else {
            run.writeFailure = error;
            demo::ErrorLine("vantu_demo: " + error);
        }
    };
    if (last && run.frames > 1 && (chosen.empty() || chosen.back().index != run.frames)) {
        chosen.push_back({run.frames, std::move(last)});
    }
    for (const Chosen& c : chosen) {
        const demo::Image frameBackground = demo::VirtualBackground(c.frame->width, c.frame->height);
        write(demo::FramePictureName(c.index, "picture"), demo::PictureOf(*c.frame));
        write(demo::FramePictureName(c.index, "mask"), demo::MaskOf(*c.frame));
        write(demo::FramePictureName(c.index, "composite"), demo::CompositeOf(*c.frame, frameBackground));
    }
    if (run.frames > 0) write(demo::kContactSheetName, sheet.Compose());

    // The summary.
    std::string events;
    for (int32_t code : {int32_t(EVENT_FRAME), int32_t(EVENT_NO_IMAGE), int32_t(EVENT_CAMERA_ERROR)}) {
        events += (events.empty() ? "" : ", ") + EventName(code) + " " + std::to_string(run.events[code]);
    }
    for (const auto& entry : run.events) {
        if (entry.first != EVENT_FRAME && entry.first != EVENT_NO_IMAGE && entry.first != EVENT_CAMERA_ERROR) {
            events += ", " + EventName(entry.first) + " " + std::to_string(entry.second);
        }
    }
    std::string fps = "n/a";
    if (run.frames > 1) {
        const double span = std::chrono::duration<double>(run.lastFrameAt - run.firstFrameAt).count();
        if (span > 0) fps = Fixed((run.frames - 1) / span, 2);
    }
    std::string shown;
    for (int index : sheet.Shown()) shown += (shown.empty() ? "" : " ") + std::to_string(index);

    // What went wrong, if anything; when no frame came, that is said first.
    const Verdict verdict = Judge(run, options, timed, vantu.path);
    const bool sayFirst = run.frames == 0 && run.writeFailure.empty();
    if (!verdict.why.empty() && sayFirst) Fail(verdict.why, verdict.status);

    std::printf("summary\n");
    std::printf("  frames received: %d", run.frames);
    if (run.frames > 0) std::printf(" (%dx%d)", run.width, run.height);
    std::printf("\n");
    if (g_interrupted.load()) std::printf("  stopped early: by %s\n", StopSignalName(g_signal.load()));
    std::printf("  nothing segmented: %s (their mask is all 255)\n",
                Count(run.nothingSegmented, "frame", "frames").c_str());
    std::printf("  events: %s\n", events.c_str());
    if (run.malformed) {
        std::printf("  malformed frames: %d (sizes that do not agree)\n", run.malformed);
    }
    std::printf("  log lines: %d\n", run.logLines);
    if (options.recover) {
        std::printf("  restarts: %d (the camera stopped and started again after EVENT_CAMERA_ERROR)\n",
                    run.restarts);
    }
    if (!options.record.empty()) {
        std::printf("  recorded: %s in %s\n", Count(recorder.Written(), "frame", "frames").c_str(),
                    options.record.c_str());
    }
    std::printf("  frames per second: %s\n", fps.c_str());
    std::printf("  frame interval: %s (between the starts of successive EVENT_FRAME calls)\n",
                MedianAndWorst(run.intervalsMs).c_str());
    std::printf("  frame step: %s (interval minus the library's 100 ms pause: camera wait, "
                "conversion, delivery)\n",
                MedianAndWorst(run.stepsMs).c_str());
    std::printf("  sink time: %s (our OnEvent copying one frame)\n", MedianAndWorst(run.sinkMs).c_str());
    if (!shown.empty()) std::printf("  contact sheet rows: frames %s\n", shown.c_str());
    std::printf("  pictures: %s in %s\n", Count(long(written.size()), "PNG file", "PNG files").c_str(),
                options.out.c_str());
    for (const std::string& name : written) std::printf("    %s\n", name.c_str());
    std::fflush(stdout);

    if (!verdict.why.empty() && !sayFirst) return Fail(verdict.why, verdict.status);
    return verdict.status;
}
