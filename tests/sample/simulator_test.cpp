// The simulated camera, seen through the library as a host sees it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vantu_sdk_runtime.h"
#include "sample_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sample {
namespace {

using Simulator = SampleTest;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Frame-level facts every EVENT_FRAME must show.
void ExpectWellFormed(const Event& frame, int width, int height) {
    EXPECT_EQ(frame.info.kind, 8);
    EXPECT_EQ(frame.info.width, width);
    EXPECT_EQ(frame.info.height, height);
    EXPECT_EQ(frame.info.size, width * height * 4);
    EXPECT_EQ(frame.pixels.size(), size_t(width) * height * 4);
    EXPECT_EQ(frame.mask.size(), size_t(width) * height);
}

size_t CountNot(const std::vector<uint8_t>& bytes, uint8_t value) {
    return size_t(std::count_if(bytes.begin(), bytes.end(), [&](uint8_t b) { return b != value; }));
}

std::vector<uint8_t> FourthBytes(const Event& frame) {
    std::vector<uint8_t> fourth;
    for (size_t i = 3; i < frame.pixels.size(); i += 4) fourth.push_back(frame.pixels[i]);
    return fourth;
}

TEST_F(Simulator, SameFrameNumberGivesTheSameBytes) {
    // Two sessions at once, the second started two frames further on.
    RunningCamera first;
    ASSERT_TRUE(first.sink().WaitFor(1, EVENT_FRAME));  // its session has read its settings
    std::vector<Event> later;
    {
        ScopedEnv start("VANTU_SIM_FIRST_FRAME", "2");
        RunningCamera second;
        later = second.Frames(2);
    }
    const std::vector<Event> frames = first.Frames(4);
    first.Stop();
    ASSERT_EQ(frames.size(), 4u);
    ASSERT_EQ(later.size(), 2u);
    for (const Event& frame : frames) ExpectWellFormed(frame, 640, 480);

    EXPECT_EQ(FirstDifference(frames[2].pixels, later[0].pixels), -1);
    EXPECT_EQ(FirstDifference(frames[3].pixels, later[1].pixels), -1);
    EXPECT_EQ(FirstDifference(frames[2].mask, later[0].mask), -1);
    // The figure walks: consecutive frames differ.
    EXPECT_NE(FirstDifference(frames[0].pixels, frames[1].pixels), -1);

    // A session opened afterwards starts from the same first frame.
    RunningCamera again;
    const std::vector<Event> repeat = again.Frames(1);
    ASSERT_EQ(repeat.size(), 1u);
    EXPECT_EQ(FirstDifference(frames[0].pixels, repeat[0].pixels), -1);
}

TEST_F(Simulator, FourthByteIsTheFigureAndTheEmptyRoomGivesAnAll255Mask) {
    ScopedEnv width("VANTU_SIM_WIDTH", "160");
    ScopedEnv height("VANTU_SIM_HEIGHT", "120");
    {
        // Frame 0: the figure in the middle.
        RunningCamera camera;
        const std::vector<Event> frames = camera.Frames(1);
        ASSERT_EQ(frames.size(), 1u);
        const Event& frame = frames[0];
        ExpectWellFormed(frame, 160, 120);
        EXPECT_EQ(FirstDifference(frame.mask, FourthBytes(frame)), -1);
        const size_t figure = size_t(std::count(frame.mask.begin(), frame.mask.end(), uint8_t(255)));
        const size_t room = size_t(std::count(frame.mask.begin(), frame.mask.end(), uint8_t(0)));
        const size_t edge = frame.mask.size() - figure - room;
        EXPECT_GT(figure, frame.mask.size() / 10);
        EXPECT_GT(room, frame.mask.size() / 3);
        EXPECT_GT(edge, 50u) << "no soft edge";
        // The figure stands in the middle: its centre column is foreground.
        EXPECT_EQ(frame.mask[100 * 160 + 80], 255);
        EXPECT_EQ(frame.mask[100 * 160 + 2], 0);
    }
    {
        // Frames 12 to 18: leaving, the empty room for 13 to 17, coming back.
        ScopedEnv start("VANTU_SIM_FIRST_FRAME", "12");
        RunningCamera camera;
        const std::vector<Event> frames = camera.Frames(7);
        ASSERT_EQ(frames.size(), 7u);
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(12 + i));
            const Event& frame = frames[i];
            ExpectWellFormed(frame, 160, 120);
            const bool empty = i >= 1 && i <= 5;
            if (empty) {
                EXPECT_EQ(CountNot(FourthBytes(frame), 0), 0u);
                EXPECT_EQ(CountNot(frame.mask, 255), 0u);
                EXPECT_GT(CountNot(frame.pixels, frame.pixels[0]), frame.pixels.size() / 2)
                    << "the room is textured";
            } else {
                EXPECT_GT(CountNot(FourthBytes(frame), 0), 0u);
                EXPECT_EQ(FirstDifference(frame.mask, FourthBytes(frame)), -1);
            }
        }
    }
}


std::vector<uint8_t> AsBgra(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> bgra(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    return bgra;
}

std::vector<uint8_t> AlphaOf(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> alpha;
    for (size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(rgba[i]);
    return alpha;
}

TEST_F(Simulator, PlaysAFolderInNameOrderThroughPaddedRows) {
    const std::string folder = WorkFolder() + "footage";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::vector<uint8_t> a = Footage(1), e = Footage(2);
    WritePng(folder + "/a_first.png", 37, 23, 4, a);
    WriteBytes(folder + "/b_broken.png", "this is not a PNG file");
    WritePng(folder + "/c_no_alpha.png", 37, 23, 3, std::vector<uint8_t>(37 * 23 * 3, 77));
    WritePng(folder + "/d_other_size.png", 20, 20, 4, std::vector<uint8_t>(20 * 20 * 4, 200));
    WritePng(folder + "/e_second.png", 37, 23, 4, e);
    WriteBytes(folder + "/notes.txt", "not footage");
    ScopedEnv playback("VANTU_SIM_PLAYBACK", folder.c_str());

    RunningCamera camera;
    const std::vector<Event> frames = camera.Frames(5);
    camera.Stop();
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ExpectWellFormed(frames[i], 37, 23);
        const std::vector<uint8_t>& file = i % 2 == 0 ? a : e;
        EXPECT_EQ(FirstDifference(frames[i].pixels, AsBgra(file)), -1);
        EXPECT_EQ(FirstDifference(frames[i].mask, AlphaOf(file)), -1);
    }
    for (const Event& event : camera.sink().Events()) EXPECT_EQ(event.code, EVENT_FRAME);
}

TEST_F(Simulator, NoUsableFootageMeansNoCamera) {
    const std::string empty = WorkFolder() + "empty";
    const std::string unusable = WorkFolder() + "unusable";
    std::filesystem::create_directories(std::filesystem::u8path(empty));
    std::filesystem::create_directories(std::filesystem::u8path(unusable));
    WritePng(unusable + "/only.png", 8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 1));
    for (const std::string& folder : {empty, unusable, WorkFolder() + "missing"}) {
        SCOPED_TRACE(folder);
        ScopedEnv playback("VANTU_SIM_PLAYBACK", folder.c_str());
        ClearLogLines();
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(1));
        // Give a wrongly delivered frame time to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        camera.Stop();
        const std::vector<Event> events = camera.sink().Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].code, EVENT_CAMERA_ERROR);
        EXPECT_TRUE(camera.sink().Frames().empty());
        EXPECT_TRUE(Contains(LogLines(), "PXCSession::CreateInstance failed"));
    }
}

TEST_F(Simulator, UnusableSettingsFallBackToTheDefaults) {
    ScopedEnv width("VANTU_SIM_WIDTH", "wide");
    ScopedEnv height("VANTU_SIM_HEIGHT", "99999");
    ScopedEnv fps("VANTU_SIM_FPS", "0");
    ScopedEnv start("VANTU_SIM_FIRST_FRAME", "-3");
    RunningCamera camera;
    const std::vector<Event> frames = camera.Frames(2);
    ASSERT_EQ(frames.size(), 2u);
    ExpectWellFormed(frames[0], 640, 480);
    camera.Stop();

    // The same as frame 1 of a session with no settings at all.
    SetEnv("VANTU_SIM_WIDTH", nullptr);
    SetEnv("VANTU_SIM_HEIGHT", nullptr);
    SetEnv("VANTU_SIM_FPS", nullptr);
    SetEnv("VANTU_SIM_FIRST_FRAME", "1");
    RunningCamera plain;
    const std::vector<Event> reference = plain.Frames(1);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(FirstDifference(frames[1].pixels, reference[0].pixels), -1);
}

// The simulator module staged beside this executable, opened by the same
// path the library opens it by, and its runtime description.
const VtuSdkRuntime* SimulatorRuntime() {
#if defined(_WIN32)
    const std::string path = ExeFolder() + VTU_SDK_RUNTIME_BASENAME ".dll";
    std::wstring wide(path.begin(), path.end());  // an ASCII build path
    HMODULE module = LoadLibraryW(wide.c_str());
    auto entry = module ? reinterpret_cast<VtuSdkRuntimeEntryFn>(reinterpret_cast<void (*)()>(
                              GetProcAddress(module, VTU_SDK_RUNTIME_ENTRY_NAME)))
                        : nullptr;
#else
    const std::string path = ExeFolder() + "lib" VTU_SDK_RUNTIME_BASENAME ".so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<VtuSdkRuntimeEntryFn>(dlsym(module, VTU_SDK_RUNTIME_ENTRY_NAME))
                        : nullptr;
#endif
    return entry ? entry() : nullptr;
}

TEST_F(Simulator, ServesRowsPaddedPastTheirPixels) {
    ScopedEnv width("VANTU_SIM_WIDTH", "100");
    ScopedEnv height("VANTU_SIM_HEIGHT", "60");
    const VtuSdkRuntime* runtime = SimulatorRuntime();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->abiVersion, VTU_SDK_RUNTIME_ABI_VERSION);

    // Frame 0 of a session of its own, read the way the library reads it.
    PXCSession* session = runtime->createSession();
    ASSERT_NE(session, nullptr);
    PXCSenseManager* senseManager = nullptr;
    session->CreateSenseManager(nullptr, pxc::kSenseManagerId, 0, &senseManager);
    ASSERT_NE(senseManager, nullptr);
    PXCModuleDesc desc{};
    desc.moduleIds[0] = pxc::kSeg3DId;
    ASSERT_GE(senseManager->EnableModule(pxc::kSeg3DId, &desc), 0);
    ASSERT_GE(senseManager->Init(nullptr), 0);
    ASSERT_GE(senseManager->AcquireFrame(false, -1), 0);
    PXCSegModule* module = senseManager->QueryModule(pxc::kSeg3DId);
    ASSERT_NE(module, nullptr);
    PXC3DSeg* segmentation = module->QueryInterface(pxc::kSeg3DId);
    ASSERT_NE(segmentation, nullptr);
    PXCImage* image = segmentation->AcquireSegmentedImage();
    ASSERT_NE(image, nullptr);
    senseManager->ReleaseFrame();
    PXCImageInfo info{};
    image->QueryInfo(&info);
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.height, 60);
    PXCImageData data{};
    EXPECT_LT(image->AcquireAccess(pxc::kAccessReadWrite, 0x00020004, 0, &data), 0) << "another format";
    image->ReleaseAccess(&data);
    ASSERT_GE(image->AcquireAccess(pxc::kAccessReadWrite, pxc::kPixelFormatRgb32, 0, &data), 0);
    ASSERT_NE(data.planes[0], nullptr);
    // Rows rounded up to 64 bytes, plus 64: 400 -> 512.
    EXPECT_EQ(data.pitches[0], 512);
    std::vector<uint8_t> packed, padding;
    for (int y = 0; y < 60; ++y) {
        const uint8_t* row = data.planes[0] + size_t(y) * size_t(data.pitches[0]);
        packed.insert(packed.end(), row, row + 400);
        padding.insert(padding.end(), row + 400, row + data.pitches[0]);
    }
    image->ReleaseAccess(&data);
    image->Release();
    senseManager->Close();
    senseManager->Release();
    session->Release();
    EXPECT_EQ(CountNot(padding, 0xEE), 0u);

    // Through the library: the same frame, packed.
    RunningCamera camera;
    const std::vector<Event> frames = camera.Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    ExpectWellFormed(frames[0], 100, 60);
    EXPECT_EQ(FirstDifference(frames[0].pixels, packed), -1);
}

}  // namespace
}  // namespace sample
