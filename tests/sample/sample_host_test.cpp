// The sample host, run as a child process against the simulated camera staged
// beside it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sample_support.h"
#include "vantu_sdk_runtime.h"

namespace sample {
namespace {

using SampleHost = SampleTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads `name` from `folder` and checks its size and channel count.
Png Picture(const std::string& folder, const std::string& name, int width, int height, int channels) {
    Png png;
    EXPECT_TRUE(ReadPng(folder + name, &png)) << name << " does not decode";
    EXPECT_EQ(png.width, width) << name;
    EXPECT_EQ(png.height, height) << name;
    EXPECT_EQ(png.channels, channels) << name;
    return png;
}

size_t PngFiles(const std::string& folder) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
        count += entry.path().extension() == ".png" ? 1 : 0;
    }
    return count;
}

TEST_F(SampleHost, WritesPicturesOfTheSimulatedScene) {
    const std::string out = WorkFolder() + "out";
    const Outcome run = RunProgram(Demo(), {"--frames", "5", "--out", out}, WorkFolder());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "VTU_HasRSSDK: yes")) << run.out;
    EXPECT_TRUE(Has(run.out, "frames received: 5 (640x480)")) << run.out;
    EXPECT_TRUE(Has(run.out, "EVENT_FRAME 5,")) << run.out;

    const std::string dir = out + "/";
    for (const char* stem : {"frame_0001_", "frame_0005_"}) {
        SCOPED_TRACE(stem);
        const Png picture = Picture(dir, std::string(stem) + "picture.png", 640, 480, 3);
        const Png mask = Picture(dir, std::string(stem) + "mask.png", 640, 480, 1);
        const Png composite = Picture(dir, std::string(stem) + "composite.png", 640, 480, 3);
        if (picture.bytes.empty() || mask.bytes.empty() || composite.bytes.empty()) continue;
        // The figure is in view: the mask has both, and the composite keeps
        // the picture on the foreground and replaces the background.
        size_t foreground = 0, replaced = 0, background = 0;
        for (size_t i = 0; i < mask.bytes.size(); ++i) {
            const bool same = picture.bytes[3 * i] == composite.bytes[3 * i] &&
                              picture.bytes[3 * i + 1] == composite.bytes[3 * i + 1] &&
                              picture.bytes[3 * i + 2] == composite.bytes[3 * i + 2];
            if (mask.bytes[i] == 255) {
                ++foreground;
                EXPECT_TRUE(same) << "foreground pixel " << i << " changed";
                if (!same) break;
            } else if (mask.bytes[i] == 0) {
                ++background;
                replaced += same ? 0 : 1;
            }
        }
        EXPECT_GT(foreground, mask.bytes.size() / 20);
        EXPECT_GT(background, mask.bytes.size() / 4);
        EXPECT_GT(replaced, background * 9 / 10);
    }
    // Five rows of 160 x 120 thumbnails, picture | mask | composite, 4-pixel gaps.
    Picture(dir, "contact_sheet.png", 3 * 160 + 4 * 4, 5 * 120 + 6 * 4, 3);
    EXPECT_EQ(PngFiles(out), 7u);
}


TEST_F(SampleHost, ReplaysFootageAndNamesTheFilesItSkips) {
    const std::string folder = WorkFolder() + "footage";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::vector<uint8_t> first = Footage(1), second = Footage(2);
    WritePng(folder + "/f0.png", 37, 23, 4, first);
    WriteBytes(folder + "/f1_broken.png", "\x89PNG truncated");
    WritePng(folder + "/f2_no_alpha.png", 37, 23, 3, std::vector<uint8_t>(37 * 23 * 3, 9));
    WritePng(folder + "/f3_small.png", 16, 16, 4, std::vector<uint8_t>(16 * 16 * 4, 255));
    WritePng(folder + "/f4.png", 37, 23, 4, second);
    ScopedEnv playback("VANTU_SIM_PLAYBACK", folder.c_str());

    const std::string out = WorkFolder() + "out";
    const Outcome run = RunProgram(Demo(), {"--frames=3", "--out=" + out}, WorkFolder());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "frames received: 3 (37x23)")) << run.out;
    for (const char* skipped : {"f1_broken.png", "f2_no_alpha.png", "f3_small.png"}) {
        EXPECT_TRUE(Has(run.err, std::string("skipped \"")) && Has(run.err, skipped))
            << skipped << " not reported:\n" << run.err;
    }
    EXPECT_FALSE(Has(run.err, "f0.png\": ")) << run.err;
    EXPECT_FALSE(Has(run.err, "f4.png\": ")) << run.err;

    // Frames 1 and 3 are the first file again: picture RGB and mask = alpha.
    const std::string dir = out + "/";
    for (const char* stem : {"frame_0001_", "frame_0003_"}) {
        SCOPED_TRACE(stem);
        const Png picture = Picture(dir, std::string(stem) + "picture.png", 37, 23, 3);
        const Png mask = Picture(dir, std::string(stem) + "mask.png", 37, 23, 1);
        std::vector<uint8_t> rgb, alpha;
        for (size_t i = 0; i < first.size(); i += 4) {
            rgb.insert(rgb.end(), {first[i], first[i + 1], first[i + 2]});
            alpha.push_back(first[i + 3]);
        }
        EXPECT_EQ(FirstDifference(picture.bytes, rgb), -1);
        EXPECT_EQ(FirstDifference(mask.bytes, alpha), -1);
    }
    Picture(dir, "contact_sheet.png", 3 * 37 + 4 * 4, 3 * 23 + 4 * 4, 3);
}

TEST_F(SampleHost, ExitsNonZeroAndSaysWhyWithoutACamera) {
    // An empty playback folder: the simulator offers no camera.
    const std::string folder = WorkFolder() + "empty";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    ScopedEnv playback("VANTU_SIM_PLAYBACK", folder.c_str());
    const std::string out = WorkFolder() + "out";
    const Outcome run = RunProgram(Demo(), {"--frames", "3", "--out", out}, WorkFolder());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "VTU_HasRSSDK: no")) << run.out;
    EXPECT_TRUE(Has(run.out, "frames received: 0")) << run.out;
    EXPECT_TRUE(Has(run.err, "vantu: PXCSession::CreateInstance failed")) << run.err;
    EXPECT_TRUE(Has(run.err, "no frame arrived: ")) << run.err;
    EXPECT_TRUE(Has(run.err, "is a usable SDK runtime module, but it had no camera to offer")) << run.err;
    EXPECT_TRUE(Has(run.err, "holds no usable PNG file")) << run.err;
    EXPECT_EQ(PngFiles(out), 0u);

    // The reason comes first, before the summary's zeros.
    const Outcome merged = RunProgram(Demo(), {"--frames", "3", "--out", out}, WorkFolder(), true);
    const size_t reason = merged.out.find("no frame arrived: ");
    ASSERT_NE(reason, std::string::npos) << merged.out;
    EXPECT_LT(reason, merged.out.find("summary")) << merged.out;
}

// The library reports every unusable runtime alike ("PXCSession::CreateInstance
// failed"); the sample host tells the causes apart, first thing.
TEST_F(SampleHost, TellsWhyTheSdkRuntimeCannotBeUsed) {
    const std::string library = VANTU_HOST_LIBRARY_FILE;
    struct Case {
        const char* name;
        std::string runtime;  // the file put there under the runtime's name; "" none, "text" not a module
        std::string why;
    };
    const Case cases[] = {
        {"missing", "", "there is no "},
        {"not-a-module", "text", "is there but cannot be loaded: "},
        {"no-entry-point", ExeFolder() + library,
         "is no SDK runtime module: it does not export VtuSdkRuntimeEntry"},
        {"another-version", ExeFolder() + VANTU_REFUSED_RUNTIME_FILE,
         "speaks contract version " + std::to_string(VTU_SDK_RUNTIME_ABI_VERSION + 1) + ", the library version " +
             std::to_string(VTU_SDK_RUNTIME_ABI_VERSION)},
    };
    namespace fs = std::filesystem;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = WorkFolder() + c.name + "/";
        fs::create_directories(fs::u8path(folder));
        fs::copy_file(fs::u8path(Demo()), fs::u8path(folder) / fs::u8path(Demo()).filename());
        fs::copy_file(fs::u8path(ExeFolder() + library), fs::u8path(folder + library));
        const fs::path runtime = fs::u8path(folder + VANTU_HOST_RUNTIME_FILE);
        if (c.runtime == "text") {
            WriteBytes(runtime.u8string(), "not a module\n");
        } else if (!c.runtime.empty()) {
            fs::copy_file(fs::u8path(c.runtime), runtime);
        }
        const std::string demo = folder + fs::u8path(Demo()).filename().u8string();
        const Outcome run = RunProgram(demo, {"--frames", "1", "--out", folder + "out"}, folder);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const size_t at = run.err.find("no frame arrived: ");
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_TRUE(Has(run.err.substr(at), c.why)) << run.err;
    }
}

TEST_F(SampleHost, ChecksTheOutputFolderBeforeLoadingAnything) {
    // A file where the folder should be: refused before the library is loaded.
    const std::string out = WorkFolder() + "taken";
    WriteBytes(out, "a file\n");
    const Outcome run = RunProgram(Demo(), {"--frames", "1", "--out", out}, WorkFolder());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "cannot write into the output folder")) << run.err;
    EXPECT_FALSE(Has(run.out, "library: ")) << run.out;
}

TEST_F(SampleHost, RecordsFramesThatPlayBackByteForByte) {
    // Frames 11 to 18 of a small scene: the figure leaves, the empty room
    // (nothing segmented, an all-255 mask) for frames 13 to 17, and it comes
    // back.
    const int kFrames = 8;
    std::vector<Event> scene;
    const std::string recording = WorkFolder() + "recording";
    {
        ScopedEnv width("VANTU_SIM_WIDTH", "48");
        ScopedEnv height("VANTU_SIM_HEIGHT", "36");
        ScopedEnv start("VANTU_SIM_FIRST_FRAME", "11");
        const Outcome run = RunProgram(
            Demo(), {"--frames", std::to_string(kFrames), "--out", WorkFolder() + "out", "--record", recording},
            WorkFolder());
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_TRUE(Has(run.out, "recorded: " + std::to_string(kFrames) + " frames in " + recording)) << run.out;
        RunningCamera camera;
        scene = camera.Frames(kFrames);
    }
    ASSERT_EQ(scene.size(), size_t(kFrames));
    size_t empty = 0;
    for (const Event& frame : scene) empty += std::count(frame.mask.begin(), frame.mask.end(), 255) == 48 * 36;
    EXPECT_EQ(empty, 5u) << "the empty room is not in the recording";

    // One 32-bit PNG per frame, named in order.
    for (int i = 1; i <= kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%08d.png", i);
        Picture(recording, name, 48, 36, 4);
    }
    EXPECT_EQ(PngFiles(recording), size_t(kFrames));

    // Played back, the same pixels, fourth bytes included, and the same masks.
    ScopedEnv playback("VANTU_SIM_PLAYBACK", recording.c_str());
    RunningCamera camera;
    const std::vector<Event> replay = camera.Frames(kFrames);
    ASSERT_EQ(replay.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(replay[i].info.width, 48);
        EXPECT_EQ(replay[i].info.height, 36);
        EXPECT_EQ(FirstDifference(replay[i].pixels, scene[i].pixels), -1);
        EXPECT_EQ(FirstDifference(replay[i].mask, scene[i].mask), -1);
    }

    // A folder that holds footage already is not recorded into.
    const Outcome again = RunProgram(Demo(), {"--frames", "1", "--record", recording}, WorkFolder());
    EXPECT_EQ(again.exitCode, 1) << again.out << again.err;
    EXPECT_TRUE(Has(again.err, "already holds PNG files")) << again.err;
    EXPECT_EQ(PngFiles(recording), size_t(kFrames));
}

TEST_F(SampleHost, RejectsBadOptionsClearly) {
    const std::vector<std::vector<std::string>> bad = {
        {"--frames", "0"},   {"--frames", "many"},          {"--frames"},
        {"--seconds", "-1"}, {"--frames", "2", "--seconds", "1"}, {"--colour"},
        {"stray"},           {"--out="},
        {"--record"},        {"--recover=yes"}};
    for (const auto& args : bad) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome run = RunProgram(Demo(), args, WorkFolder());
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Has(run.err, "vantu_demo: ") && Has(run.err, "(see --help)")) << run.err;
        EXPECT_TRUE(Has(run.err, args[0].substr(0, args[0].find('=')))) << run.err;
        EXPECT_FALSE(Has(run.out, "summary")) << run.out;
    }
    const Outcome help = RunProgram(Demo(), {"--help"}, WorkFolder());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help.out, "usage: vantu_demo")) << help.out;
    EXPECT_TRUE(Has(help.out, "frame step")) << help.out;
}

}  // namespace
}  // namespace sample
