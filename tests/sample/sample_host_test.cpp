// The sample host, run as a child process against the simulated camera staged
// beside it.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "sample_support.h"
#include "vantu_sdk_runtime.h"

namespace sample {
namespace {

using SampleHost = SampleTest;

// Plain search for a part of a text, with case and blanks counting; callers stream the whole text
// on failure, since the bare result does not show it.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads `name` from `folder` and checks its size and channel count.
Png Picture(const std::string& folder, const std::string& name, int width, int height, int channels) {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. The
    // picture therefore comes back even when a check failed, and callers that index into its bytes
    // look first whether there are any.
    Png png;
    EXPECT_TRUE(ReadPng(folder + name, &png)) << name << " does not decode";
    EXPECT_EQ(png.width, width) << name;
    EXPECT_EQ(png.height, height) << name;
    EXPECT_EQ(png.channels, channels) << name;
    return png;
}

// Counts by the last extension alone: "x.png.part" is not counted, while a folder named "x.png"
// is. A folder that cannot be opened gives 0 through the error code instead of an exception, so a
// test may ask about one that was never made.
size_t PngFiles(const std::string& folder) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
        count += entry.path().extension() == ".png" ? 1 : 0;
    }
    return count;
}

// Runs the whole path once with the default scene: exit status, console lines, then the written
// pictures compared with each other pixel by pixel.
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
        // A picture that did not decode has already failed the test; skipping it keeps the loop
        // below from reading past the end of empty buffers.
        if (picture.bytes.empty() || mask.bytes.empty() || composite.bytes.empty()) continue;
        // The figure is in view: the mask has both, and the composite keeps
        // the picture on the foreground and replaces the background.
        size_t foreground = 0, replaced = 0, background = 0;
        // The mask has one byte per pixel and the other two have three, so mask byte i belongs to
        // bytes 3 * i to 3 * i + 2 of the picture and the composite.
        for (size_t i = 0; i < mask.bytes.size(); ++i) {
            const bool same = picture.bytes[3 * i] == composite.bytes[3 * i] &&
                              picture.bytes[3 * i + 1] == composite.bytes[3 * i + 1] &&
                              picture.bytes[3 * i + 2] == composite.bytes[3 * i + 2];
            if (mask.bytes[i] == 255) {
                ++foreground;
                EXPECT_TRUE(same) << "foreground pixel " << i << " changed";
                // One changed foreground pixel is enough to report; without the break a wrong
                // composite could print a failure for each of the many thousands of pixels.
                if (!same) break;
            } else if (mask.bytes[i] == 0) {
                ++background;
                // A background pixel may by chance have the colour that replaces it, so unchanged
                // ones are only counted here and judged as a share below.
                replaced += same ? 0 : 1;
            }
        }
        // With 640 x 480 = 307200 pixels the figure must cover more than 15360 of them and the
        // background more than 76800, which rules out a mask that is all one value. Of the
        // background more than nine tenths must have changed.
        EXPECT_GT(foreground, mask.bytes.size() / 20);
        EXPECT_GT(background, mask.bytes.size() / 4);
        EXPECT_GT(replaced, background * 9 / 10);
    }
    // Five rows of 160 x 120 thumbnails, picture | mask | composite, 4-pixel gaps.
    Picture(dir, "contact_sheet.png", 3 * 160 + 4 * 4, 5 * 120 + 6 * 4, 3);
    // Two frames with three pictures each and the contact sheet: 2 * 3 + 1 = 7. The frames between
    // them appear only as rows of the sheet.
    EXPECT_EQ(PngFiles(out), 7u);
}


// Two usable files stand around three that are not: one cut short, one without alpha and one whose
// size differs from the first file's. Three frames are asked for, so that the replay has to step
// over the bad files and then start again from the first.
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
    // The options are given in their "--name=value" form here, which the other runs of this
    // program with good options do not use.
    const Outcome run = RunProgram(Demo(), {"--frames=3", "--out=" + out}, WorkFolder());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "frames received: 3 (37x23)")) << run.out;
    for (const char* skipped : {"f1_broken.png", "f2_no_alpha.png", "f3_small.png"}) {
        EXPECT_TRUE(Has(run.err, std::string("skipped \"")) && Has(run.err, skipped))
            << skipped << " not reported:\n" << run.err;
    }
    // A reported file is followed by its closing quote and a colon, so this text would appear if a
    // good file had been skipped too.
    EXPECT_FALSE(Has(run.err, "f0.png\": ")) << run.err;
    EXPECT_FALSE(Has(run.err, "f4.png\": ")) << run.err;

    // Frames 1 and 3 are the first file again: picture RGB and mask = alpha.
    const std::string dir = out + "/";
    for (const char* stem : {"frame_0001_", "frame_0003_"}) {
        SCOPED_TRACE(stem);
        const Png picture = Picture(dir, std::string(stem) + "picture.png", 37, 23, 3);
        const Png mask = Picture(dir, std::string(stem) + "mask.png", 37, 23, 1);
        std::vector<uint8_t> rgb, alpha;
        // Splits the RGBA bytes as the program should have: 37 * 23 = 851 pixels give 3404 bytes
        // in, 2553 bytes of RGB and 851 of alpha. The mask must be that alpha unchanged, with its
        // values between 0 and 255 kept.
        for (size_t i = 0; i < first.size(); i += 4) {
            rgb.insert(rgb.end(), {first[i], first[i + 1], first[i + 2]});
            alpha.push_back(first[i + 3]);
        }
        EXPECT_EQ(FirstDifference(picture.bytes, rgb), -1);
        EXPECT_EQ(FirstDifference(mask.bytes, alpha), -1);
    }
    // Pictures smaller than a thumbnail are not enlarged: three tiles of 37 and four gaps of 4
    // make a width of 127, three rows of 23 and four gaps a height of 85.
    Picture(dir, "contact_sheet.png", 3 * 37 + 4 * 4, 3 * 23 + 4 * 4, 3);
}

// Without a camera the run still prints its summary, but it must end with status 1 and name the
// cause on standard error: the module is good, its footage folder is not.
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
    // No frame came, so neither pictures nor an empty contact sheet may be written.
    EXPECT_EQ(PngFiles(out), 0u);

    // The reason comes first, before the summary's zeros.
    const Outcome merged = RunProgram(Demo(), {"--frames", "3", "--out", out}, WorkFolder(), true);
    // The last argument of the run above joins standard error to standard output in one text, so
    // the places of the two messages can be compared; in separate texts their order would be lost.
    const size_t reason = merged.out.find("no frame arrived: ");
    ASSERT_NE(reason, std::string::npos) << merged.out;
    EXPECT_LT(reason, merged.out.find("summary")) << merged.out;
}

// The library reports every unusable runtime alike ("PXCSession::CreateInstance
// failed"); the sample host tells the causes apart, first thing.
// A module header of the other x86 architecture than this program's.
std::string OtherArchitectureModule() {
    // Taken from this build's own pointer size, as the header made must be of the other kind: a
    // 64-bit build gets a 32-bit one and the other way round.
    const bool wide = sizeof(void*) == 8;
#if defined(_WIN32)
    // Only the fields that tell the architecture are filled in. The word at 0x3C gives the place
    // of the PE signature, and the two bytes after the signature are the machine, low byte first:
    // 0x014C for x86, 0x8664 for x86-64. The signature needs an explicit length, since a plain
    // literal would end at its first zero byte and shorten the header.
    std::string pe(0x200, '\0');
    pe.replace(0, 2, "MZ");
    pe[0x3C] = 0x40;
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    pe.replace(0x44, 2, wide ? "\x4c\x01" : "\x64\x86");
    return pe;
#else
    // Byte 4 is the class (1 for 32-bit, 2 for 64-bit), byte 16 the file type and byte 18 the
    // machine (3 for x86, 62 for x86-64), low byte first, so the zeros around them complete the
    // fields. The literal is split after "\x7f" because the "E" of "ELF" is a hex digit and would
    // be read as part of the escape.
    std::string elf(0x200, '\0');
    elf.replace(0, 7, wide ? "\x7f" "ELF\x01\x01\x01" : "\x7f" "ELF\x02\x01\x01");
    elf[16] = 3;  // ET_DYN
    elf[18] = wide ? 3 : 62;
    return elf;
#endif
}

// Each case gets a folder of its own with a copy of the program, the library under the name the
// program loads, and one kind of unusable runtime. Copies are needed because the modules are
// looked for beside the program, where the staged good ones would be found.
TEST_F(SampleHost, TellsWhyTheSdkRuntimeCannotBeUsed) {
    const std::string library = VANTU_DEMO_LIBRARY_FILE;
    const bool wide = sizeof(void*) == 8;
    // The sentence expected in full. In a 64-bit build it begins "it is a 32-bit x86 module and
    // this program is 64-bit x86-64"; a 32-bit build swaps the two names.
    const std::string mismatch = std::string("it is a ") + (wide ? "32-bit x86" : "64-bit x86-64") +
                                 " module and this program is " + (wide ? "64-bit x86-64" : "32-bit x86") +
                                 ": a process loads only modules of its own architecture";
    struct Case {
        const char* name;
        std::string runtime;  // the file put there under the runtime's name; "" none, "text" not a module,
                              // "other" a module of the other architecture
        std::string why;
    };
    // The case without an entry point uses the demo's library itself as the runtime: a module that
    // loads but does not export the function. The other version is expected to be exactly one
    // above the library's own, so the refused module must be built with that number.
    const Case cases[] = {
        {"missing", "", "there is no "},
        {"not-a-module", "text", "is there but cannot be loaded: "},
        {"other-architecture", "other", "is there but cannot be loaded: " + mismatch},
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
        fs::copy_file(fs::u8path(ExeFolder() + VANTU_HOST_LIBRARY_FILE), fs::u8path(folder + library));
        const fs::path runtime = fs::u8path(folder + VANTU_HOST_RUNTIME_FILE);
        // The two marker words are tested before the general branch, which takes any other text as
        // the path of a file to copy. An empty text matches none of the branches and leaves the
        // runtime out.
        if (c.runtime == "text") {
            WriteBytes(runtime.u8string(), "not a module\n");
        } else if (c.runtime == "other") {
            WriteBytes(runtime.u8string(), OtherArchitectureModule());
        } else if (!c.runtime.empty()) {
            fs::copy_file(fs::u8path(c.runtime), runtime);
        }
        const std::string demo = folder + fs::u8path(Demo()).filename().u8string();
        const Outcome run = RunProgram(demo, {"--frames", "1", "--out", folder + "out"}, folder);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // Only what follows this phrase is searched, so that a cause mentioned earlier in the
        // output cannot stand in for the explanation itself.
        const size_t at = run.err.find("no frame arrived: ");
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_TRUE(Has(run.err.substr(at), c.why)) << run.err;
        EXPECT_FALSE(Has(run.err, "%1")) << run.err;  // the system's placeholder, filled in
    }

    // The library itself of the other architecture: said the same way.
    const std::string folder = WorkFolder() + "other-library/";
    // No runtime is put here: the program must stop at the library, before a runtime matters.
    fs::create_directories(fs::u8path(folder));
    fs::copy_file(fs::u8path(Demo()), fs::u8path(folder) / fs::u8path(Demo()).filename());
    WriteBytes(folder + library, OtherArchitectureModule());
    const Outcome run = RunProgram(folder + fs::u8path(Demo()).filename().u8string(), {"--out", folder + "out"},
                                   folder);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "vantu_demo: cannot load ")) << run.err;
    EXPECT_TRUE(Has(run.err, library + ": " + mismatch)) << run.err;
}

// Four runs with a path that cannot become a folder, two for each option: the path is a file, or
// it lies below one.
TEST_F(SampleHost, ChecksItsFoldersBeforeLoadingAnything) {
    // Refused, with the system's reason, before the library is loaded.
    const std::string file = WorkFolder() + "taken";
    WriteBytes(file, "a file\n");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--out", file}, "cannot use " + file + " as the output folder: it is a file, not a folder"},
        {{"--out", file + "/sub"}, "cannot use " + file + "/sub as the output folder: it cannot be made: "},
        {{"--record", file}, "cannot use " + file + " as the recording folder: it is a file, not a folder"},
        {{"--record", file + "/sub"}, "cannot use " + file + "/sub as the recording folder: it cannot be made: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = c.args;
        // The recording cases get an output folder that can be made, so that only the recording
        // folder can be the reason for the refusal.
        if (args[0] == "--record") args.insert(args.end(), {"--out", WorkFolder() + "out"});
        const Outcome run = RunProgram(Demo(), args, WorkFolder());
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_TRUE(Has(run.err, c.error)) << run.err;
        // The program prints this line about its library in a run that gets further; its absence
        // shows that the folders were checked first.
        EXPECT_FALSE(Has(run.out, "library: ")) << run.out;
    }
}

// Files with the names the program gives its pictures are cleared before a run, so that old frames
// do not mix with new ones, but everything else in the folder has to stay.
TEST_F(SampleHost, RemovesOnlyThePicturesOfAnEarlierRun) {
    const std::string out = WorkFolder() + "out/";
    std::filesystem::create_directories(std::filesystem::u8path(out));
    // Five names, matching the "removed 5 pictures" expected below: a temporary file left by a
    // broken-off write counts as one. The number 30 is beyond this run's two frames, so none of
    // the frame files can come back under the same name.
    const char* earlier[] = {"frame_0030_picture.png", "frame_0030_mask.png", "frame_0030_composite.png",
                             "contact_sheet.png", "frame_0030_picture.png.part"};
    // "frame_00000001.png" is close on purpose: eight digits and no kind at the end is how a
    // recording names its frames, and an output run must leave those alone.
    const char* others[] = {"holiday.png", "frame_00000001.png", "notes.txt"};
    for (const char* name : earlier) WriteBytes(out + name, "earlier");
    for (const char* name : others) WriteBytes(out + name, "someone else's");
    const Outcome run = RunProgram(Demo(), {"--frames", "2", "--out", out}, WorkFolder());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "output folder: removed 5 pictures of an earlier run from " + out)) << run.out;
    // The contact sheet is left out of this list because the new run writes one under the same
    // name; its two-row size below shows that it was replaced.
    for (const char* name : {"frame_0030_picture.png", "frame_0030_mask.png", "frame_0030_composite.png",
                             "frame_0030_picture.png.part"}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(out + name))) << name;
    }
    for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(out + name))) << name;
    // This run's own: frames 1 and 2, three pictures each, and the sheet, two rows.
    Picture(out, "contact_sheet.png", 3 * 160 + 4 * 4, 2 * 120 + 3 * 4, 3);
    // Seven files of this run and the two foreign PNG files; "notes.txt" is kept too but has
    // another extension.
    EXPECT_EQ(PngFiles(out), 7u + 2u);
}

// The same scene is taken twice, by the program that records it and by a camera in this process,
// and the recording is then played back and compared with the second. This works because the
// simulated scene depends only on its settings and the frame number.
TEST_F(SampleHost, RecordsFramesThatPlayBackByteForByte) {
    // Frames 11 to 18 of a small scene: the figure leaves, the empty room
    // (nothing segmented, an all-255 mask) for frames 13 to 17, and it comes
    // back.
    const int kFrames = 8;
    std::vector<Event> scene;
    const std::string recording = WorkFolder() + "recording";
    {
        // The three settings hold for this block alone, and both the child process and the camera
        // at its end must start within it. They are gone when the recording is played back, whose
        // size then has to come from the files.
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
    // Each comparison adds 1 when all 48 * 36 = 1728 mask bytes are 255. Frames 13 to 17 make five
    // of the eight, and the other three must have some other value.
    for (const Event& frame : scene) empty += std::count(frame.mask.begin(), frame.mask.end(), 255) == 48 * 36;
    EXPECT_EQ(empty, 5u) << "the empty room is not in the recording";

    // One 32-bit PNG per frame, named in order.
    for (int i = 1; i <= kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%08d.png", i);
        // Four channels, as the fourth byte must be kept: without it the masks could not be got
        // back from the files.
        Picture(recording, name, 48, 36, 4);
    }
    EXPECT_EQ(PngFiles(recording), size_t(kFrames));

    // Played back, the same pixels, fourth bytes included, and the same masks.
    ScopedEnv playback("VANTU_SIM_PLAYBACK", recording.c_str());
    // Started only after the playback folder is set, so that this camera reads the recording and
    // not the scene.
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
    // Refused with the status for unusable folders. The count after it shows that no file was
    // added to the recording or removed from it.
    EXPECT_EQ(again.exitCode, 3) << again.out << again.err;
    EXPECT_TRUE(Has(again.err, "already holds PNG files")) << again.err;
    EXPECT_EQ(PngFiles(recording), size_t(kFrames));
}

TEST_F(SampleHost, RejectsBadOptionsClearly) {
    // The table of the parser's cases is SampleParts'; here each kind once,
    // as the program answers it.
    const std::string folder = WorkFolder() + "both";
    // Each list is one command line that must be refused as a whole: values out of range, missing
    // or not numbers, options that exclude each other or come twice, unknown words, and one folder
    // for both kinds of output.
    const std::vector<std::vector<std::string>> bad = {
        {"--frames", "0"},   {"--frames", "many"},          {"--frames"},
        {"--seconds", "-1"}, {"--frames", "2", "--seconds", "1"}, {"--colour"},
        {"stray"},           {"--out="},
        {"--record"},        {"--recover=yes"},
        {"--out", "--events"}, {"--frames", "2", "--frames", "3"}, {"--record", folder, "--out", folder}};
    for (const auto& args : bad) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome run = RunProgram(Demo(), args, WorkFolder());
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Has(run.err, "vantu_demo: ") && Has(run.err, "(see --help)")) << run.err;
        // The message must name the first argument, without any value: "--out=" is looked for as
        // "--out". An argument without "=" is taken whole, because find then gives npos and substr
        // stops at the end.
        EXPECT_TRUE(Has(run.err, args[0].substr(0, args[0].find('=')))) << run.err;
        EXPECT_FALSE(Has(run.out, "summary")) << run.out;
    }
    // "--out --events" must be read as an option without its value and not as a folder called
    // "--events". Neither that folder nor the shared one may be made before the command line has
    // been accepted.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(WorkFolder() + "--events")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(folder)));
    const Outcome help = RunProgram(Demo(), {"--help"}, WorkFolder());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help.out, "usage: vantu_demo")) << help.out;
    EXPECT_TRUE(Has(help.out, "frame step")) << help.out;
    EXPECT_TRUE(Has(help.out, "Exit status:")) << help.out;
    EXPECT_TRUE(Has(help.out, "  3  --out or --record could not be used")) << help.out;
}

#if !defined(_WIN32)
// Every name in `folder` that ends in `suffix`.
std::vector<std::string> NamesEndingIn(const std::string& folder, const std::string& suffix) {
    // A folder that cannot be opened gives an empty list, as the error code takes the place of an
    // exception.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder), error)) {
        const std::string name = entry.path().filename().u8string();
        // The length is compared first: for a name shorter than the suffix the unsigned difference
        // would wrap to a huge position and compare would throw.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    // Directories are listed in no set order; sorting makes the result the same on every file
    // system.
    std::sort(names.begin(), names.end());
    return names;
}

// The name a recording gives its frame `index`, counted from 1: 1 gives "frame_00000001.png". Its
// 18 characters and the closing zero fit the buffer well.
std::string RecordedName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%08d.png", index);
    return name;
}

// What a failed write must leave: every PNG file whole, no temporary file.
void ExpectOnlyWholeFiles(const std::string& folder) {
    // The streamed part is evaluated only when the check fails, which is when there is a first
    // name to show.
    EXPECT_TRUE(NamesEndingIn(folder, ".part").empty()) << NamesEndingIn(folder, ".part")[0];
    for (const std::string& name : NamesEndingIn(folder, ".png")) {
        Png png;
        EXPECT_TRUE(ReadPng(folder + "/" + name, &png)) << name << " is cut short";
    }
}

// Files of more than `bytes` cannot be written by programs started while it
// lives (write gives EFBIG; SIGXFSZ is ignored, in them too).
class ScopedFileSizeLimit {
public:
    // Only the soft limit is lowered. The hard one stays, so the destructor can raise the limit
    // again without special rights. Child processes inherit both the limit and the ignored signal;
    // with the signal's default action they would be killed at the first write that is too large
    // instead of seeing an error.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~ScopedFileSizeLimit() {
        // The limit goes back first and the signal after it, so that this process is never under
        // the small limit with the signal active.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, signal_);
    }

private:
    rlimit previous_{};
    void (*signal_)(int) = nullptr;
};
#endif

// A write that fails stops the run at once, says which file and why, and
// leaves no cut-short file. Here a folder stands where the first picture
// goes (the rename over it fails); on POSIX also a system that refuses files
// above 64 KB (a picture of the scene is larger).
TEST_F(SampleHost, AFailedWriteStopsTheRunAndLeavesNoPartialFile) {
    const std::string blocked = WorkFolder() + "blocked";
    std::filesystem::create_directories(std::filesystem::u8path(blocked + "/frame_0001_picture.png/inside"));
    const Outcome run = RunProgram(Demo(), {"--frames", "3", "--out", blocked}, WorkFolder());
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "vantu_demo: cannot write ")) << run.err;
    EXPECT_TRUE(Has(run.err, "frame_0001_picture.png: ")) << run.err;
    EXPECT_TRUE(Has(run.out, "pictures: 0 PNG files in")) << run.out;
    // The count goes by the extension and does not ask for a file, so the folder
    // "frame_0001_picture.png" is the one entry found.
    EXPECT_EQ(PngFiles(blocked), 1u);  // the folder in the way, nothing else
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(blocked + "/frame_0001_picture.png.part")));
    // The folder inside the one in the way shows that it was not emptied or removed to make room
    // for the picture.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(blocked + "/frame_0001_picture.png/inside")));
#if !defined(_WIN32)
    const std::string record = WorkFolder() + "rec", out = WorkFolder() + "out";
    struct Case {
        std::vector<std::string> args;
        std::string error;
        std::vector<std::string> summary;
        std::string folder;  // the one to look into
    };
    // The two cases fail at different times. Recording writes while frames arrive, so the first
    // one ends the run after 1 of 30 frames; the pictures are written after the last frame, so the
    // second still receives all 3.
    const Case cases[] = {
        {{"--frames", "30", "--record", record, "--out", out},
         "vantu_demo: cannot write " + record + "/frame_00000001.png: File too large; the run stops",
         {"frames received: 1 (640x480)", "recorded: 0 frames in", "pictures: 0 PNG files in"}, record},
        {{"--frames", "3", "--out", out},
         "vantu_demo: cannot write " + out + "/frame_0001_picture.png: File too large",
         {"frames received: 3 (640x480)", "pictures: 0 PNG files in"}, out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Declared outside the block so that the limit covers just the child's run and is lifted
        // before the results are checked.
        Outcome limited;
        {
            ScopedFileSizeLimit limit(64 * 1024);
            limited = RunProgram(Demo(), c.args, WorkFolder());
        }
        EXPECT_EQ(limited.exitCode, 3) << limited.out << limited.err;
        EXPECT_TRUE(Has(limited.err, c.error)) << limited.err;
        for (const std::string& line : c.summary) EXPECT_TRUE(Has(limited.out, line)) << line << "\n" << limited.out;
        EXPECT_EQ(PngFiles(c.folder), 0u);
        ExpectOnlyWholeFiles(c.folder);
    }
#endif
}

// A full disk: a 2 MB file system holds a few frames. And a read-only one.
TEST_F(SampleHost, AFullOrReadOnlyDiskIsReportedWithWholeFilesOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "mounting a small file system needs Linux";
#else
    const std::string disk = WorkFolder() + "disk";
    std::filesystem::create_directories(std::filesystem::u8path(disk));
    // Tests run by an ordinary user cannot mount, and neither can root in many containers; both
    // cases skip the test instead of failing it.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    // Unmounts at the end of the test, also when an ASSERT leaves it early. MNT_DETACH takes the
    // file system out of the tree even if something still uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string record = disk + "/rec";
    // The pictures go to a folder outside the small disk, so that the recording alone fills it.
    const Outcome run = RunProgram(Demo(), {"--frames", "30", "--record", record, "--out", WorkFolder() + "out"},
                                   WorkFolder());
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, ": No space left on device; the run stops")) << run.err;
    const std::vector<std::string> files = NamesEndingIn(record, ".png");
    ASSERT_FALSE(files.empty());
    EXPECT_LT(files.size(), 30u);
    EXPECT_TRUE(Has(run.out, "recorded: " + std::to_string(files.size()) + " frame")) << run.out;
    // The first frame that did not fit is the one after the last whole file: with 3 files on the
    // disk the message must name "frame_00000004.png" and the summary must say 3 frames. The
    // number that fit is taken from the disk, as it depends on how well the pictures compress.
    EXPECT_TRUE(Has(run.err, "cannot write " + record + "/" + RecordedName(int(files.size()) + 1))) << run.err;
    ExpectOnlyWholeFiles(record);

    // The full disk as the output folder: refused, or the first picture fails.
    const Outcome out = RunProgram(Demo(), {"--frames", "2", "--out", disk + "/out"}, WorkFolder());
    EXPECT_EQ(out.exitCode, 3) << out.out << out.err;
    EXPECT_TRUE(Has(out.err, "No space left on device")) << out.err;
    ExpectOnlyWholeFiles(disk + "/out");

    // A read-only file system: said so before anything is loaded.
    const std::string readOnly = WorkFolder() + "read-only";
    std::filesystem::create_directories(std::filesystem::u8path(readOnly));
    // ASSERT and no skip here: the first mount worked, so this one is expected to work as well.
    ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
    Unmount unmountReadOnly{readOnly};
    for (const char* option : {"--out", "--record"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args = {option, readOnly + "/pictures"};
        // As with the other refused folders, the recording case gets a usable output folder, so
        // that the read-only one is the only reason left.
        if (std::string(option) == "--record") args.insert(args.end(), {"--out", WorkFolder() + "out"});
        const Outcome refused = RunProgram(Demo(), args, WorkFolder());
        EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
        EXPECT_TRUE(Has(refused.err, readOnly + "/pictures as the ")) << refused.err;
        EXPECT_TRUE(Has(refused.err, ": it cannot be made: Read-only file system")) << refused.err;
        EXPECT_FALSE(Has(refused.out, "library: ")) << refused.out;
    }
#endif
}

// Ctrl-C, SIGTERM and SIGHUP each end a run cleanly: said at once, then the
// pictures and the summary, exit 0.
TEST_F(SampleHost, StopSignalsEndTheRunWithItsSummary) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals";
#else
    ScopedEnv width("VANTU_SIM_WIDTH", "32"), height("VANTU_SIM_HEIGHT", "24");
    const std::pair<int, const char*> signals[] = {{SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : signals) {
        SCOPED_TRACE(name);
        const std::string out = WorkFolder() + name + "/";
        // So many frames that the run cannot finish by itself in the time of the test: only the
        // signal ends it.
        Child demo(Demo(), {"--frames", "1000000", "--events", "--out", out}, WorkFolder());
        ASSERT_TRUE(demo.Started());
        // Waiting for the third frame line makes sure that the program is past its start and has
        // frames to write pictures of when the signal comes.
        ASSERT_TRUE(demo.WaitForOut("EVENT_FRAME (0x1001) frame 3,")) << demo.Out() << demo.Err();
        demo.Signal(number);
        EXPECT_EQ(demo.Wait(), 0) << demo.Out() << demo.Err();
        EXPECT_TRUE(Has(demo.Err(), std::string("vantu_demo: ") + name + ": stopping, waiting for the camera"))
            << demo.Err();
        EXPECT_TRUE(Has(demo.Out(), std::string("summary\n  frames received: "))) << demo.Out();
        EXPECT_TRUE(Has(demo.Out(), std::string("stopped early: by ") + name)) << demo.Out();
        Png sheet;
        // The sheet is written after the stop, so a whole one shows that the program finished its
        // work and was not just ended by the signal.
        EXPECT_TRUE(ReadPng(out + "contact_sheet.png", &sheet));
    }
#endif
}

// A main thread held up for longer than the stall limit (here: its standard
// output, a pipe nobody reads, is full) finds the frames that came meanwhile
// queued: the camera did not stop, and the run goes on to its last frame.
TEST_F(SampleHost, AHostSlowerThanTheStallLimitIsNoStalledCamera) {
#if defined(_WIN32)
    GTEST_SKIP() << "holds the program's output back through a POSIX pipe";
#else
    ScopedEnv width("VANTU_SIM_WIDTH", "32"), height("VANTU_SIM_HEIGHT", "24");
    int pipeEnds[2];
    // O_CLOEXEC keeps the child from inheriting the pipe's two descriptors as such. It should hold
    // the pipe only as its standard output, or the end of the output could not be told from its
    // exit.
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    // Made as small as the system allows, so that few frame lines fill it. The size really given
    // may be larger, so it is read back below and not assumed.
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    Child demo(Demo(), {"--frames", "150", "--events", "--out", WorkFolder() + "out"}, WorkFolder(), pipeEnds[1]);
    // This process must give up its own writing end: while one is open anywhere, the read loop
    // below would wait for more after the child has ended.
    close(pipeEnds[1]);
    ASSERT_TRUE(demo.Started());
    // Full: the program waits in a write of its frame lines.
    const int capacity = fcntl(pipeEnds[0], F_GETPIPE_SZ);
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Full is taken as fewer than 100 bytes free, since a short write to a pipe goes in whole or
    // waits: the last line that does not fit leaves a gap. With 4096 bytes the loop ends at 3996
    // or more, or at the deadline if the pipe does not fill.
    for (int queued = 0; queued < capacity - 100 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ioctl(pipeEnds[0], FIONREAD, &queued);
    }
    std::this_thread::sleep_for(std::chrono::seconds(12));  // the stall limit is 10 s
    std::string out;
    char buffer[4096];
    // Emptying the pipe lets the program go on, and reading until the end collects all its later
    // lines. This has to come before the wait for its exit, which the program could not reach with
    // its output still blocked.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(got));
    close(pipeEnds[0]);
    EXPECT_EQ(demo.Wait(), 0) << out << demo.Err();
    // All 150 frames must be counted: those that queued up during the pause are late, not lost.
    EXPECT_TRUE(Has(out, "frames received: 150 (32x24)")) << out;
    EXPECT_FALSE(Has(demo.Err(), "stopped delivering")) << demo.Err();
#endif
}

}  // namespace
}  // namespace sample
