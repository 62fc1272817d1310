// The simulated camera, seen through the library as a host sees it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "memory_short.h"
#include "png_check.h"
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

// PNG files made byte by byte, for the ones no encoder would write.
uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string BigEndian(uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A chunk whose length field says `length` (its data's own length unless
// given).
std::string Chunk(const std::string& type, const std::string& data, int64_t length = -1) {
    return BigEndian(uint32_t(length < 0 ? int64_t(data.size()) : length)) + type + data +
           BigEndian(Crc32(type + data));
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// An 8-bit RGBA header.
std::string RgbaHeader(uint32_t width, uint32_t height) {
    return Chunk("IHDR", BigEndian(width) + BigEndian(height) + std::string("\x08\x06\0\0\0", 5));
}

// A decompression bomb: a valid RGBA PNG of `side` x `side` transparent
// black pixels, in about side * side / 160 bytes. Its one zlib stream is a
// fixed-Huffman block: a literal 0, then copies of 258 bytes at distance 1.
std::string Bomb(uint32_t side) {
    const uint64_t raw = uint64_t(side) * (1 + uint64_t(side) * 4);  // a filter byte per row
    std::string stream = "\x78\x01";
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int width) {  // LSB first
        bits |= uint64_t(value) << count;
        count += width;
        while (count >= 8) {
            stream.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    auto code = [&](uint32_t value, int width) {  // Huffman codes go MSB first
        uint32_t reversed = 0;
        for (int i = 0; i < width; ++i) reversed |= ((value >> i) & 1u) << (width - 1 - i);
        put(reversed, width);
    };
    put(1, 1);                  // the last block
    put(1, 2);                  // fixed Huffman codes
    code(0x30, 8);              // literal 0
    uint64_t left = raw - 1;
    for (; left >= 258; left -= 258) {
        code(0xC5, 8);          // length 258
        code(0, 5);             // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);                 // end of block
    if (count > 0) put(0, 8 - count);
    const uint32_t adler = uint32_t((raw % 65521) << 16 | 1);
    stream += BigEndian(adler);
    return kSignature + RgbaHeader(side, side) + Chunk("IDAT", stream) + Chunk("IEND", "");
}

// 55 bytes whose image data chunk claims 2 GiB less one byte.
std::string HugeImageData(uint32_t width, uint32_t height) {
    std::string file = kSignature + RgbaHeader(width, height);
    file += BigEndian(0x7FFFFFFFu) + "IDAT" + std::string("\x78\x01", 2);
    return file + Chunk("IEND", "");
}

TEST(PngCheck, RefusesWhatAFileCannotBeBeforeDecodingIt) {
    struct Case {
        const char* name;
        std::string file;
        std::string says;  // empty: passes
    };
    const std::string header = kSignature + RgbaHeader(37, 23);
    const std::string data = Chunk("IDAT", "\x78\x01");
    const Case cases[] = {
        {"whole", header + data + Chunk("IEND", ""), ""},
        {"largest", kSignature + RgbaHeader(4096, 2048) + data + Chunk("IEND", ""), ""},
        {"not a PNG", "GIF89a", "not a PNG file"},
        {"bomb", Bomb(8192), "declares 8192x8192, more than playback takes (sides up to 8192, 8388608 pixels"},
        {"too wide", kSignature + RgbaHeader(8193, 1) + data + Chunk("IEND", ""), "declares 8193x1"},
        {"empty", kSignature + RgbaHeader(0, 5) + data + Chunk("IEND", ""), "declares 0x5"},
        {"huge image data", HugeImageData(37, 23),
         "its IDAT chunk at byte 33 claims 2147483647 bytes, but the file has only 10 left"},
        {"no header", kSignature + data + Chunk("IEND", ""), "first chunk is not a 13-byte IHDR"},
        {"no data", header + Chunk("IEND", ""), "no IDAT chunk"},
        {"cut short", header + data, "the file ends inside a chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vsim::PngSize size;
        const std::string problem = vsim::CheckPng(reinterpret_cast<const unsigned char*>(c.file.data()),
                                                   c.file.size(), &size);
        if (c.says.empty()) {
            EXPECT_EQ(problem, "");
            EXPECT_GT(size.width, 0);
        } else {
            EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        }
    }
    EXPECT_EQ(HugeImageData(1, 1).size(), 55u);
}

// Plays `folder`: its first frames, and every event, show the one RGBA file
// `good` of `width` x `height`.
void ExpectPlaysOnly(const std::string& folder, int width, int height, const std::vector<uint8_t>& good) {
    ScopedEnv playback("VANTU_SIM_PLAYBACK", folder.c_str());
    RunningCamera camera;
    const std::vector<Event> frames = camera.Frames(3);
    camera.Stop();
    ASSERT_EQ(frames.size(), 3u);
    for (const Event& frame : frames) {
        ExpectWellFormed(frame, width, height);
        EXPECT_EQ(FirstDifference(frame.pixels, AsBgra(good)), -1);
    }
    for (const Event& event : camera.sink().Events()) EXPECT_EQ(event.code, EVENT_FRAME);
}

// The bomb and the 55-byte file beside good footage: both are refused
// before they are decoded, and the good file plays.
TEST_F(Simulator, PlaybackRefusesFilesThatWouldCostMoreThanTheirSizeAllows) {
    const std::string folder = WorkFolder() + "hostile";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    WriteBytes(folder + "/a_bomb.png", Bomb(8192));
    WriteBytes(folder + "/b_huge_image_data.png", HugeImageData(kFootageWidth, kFootageHeight));
    const std::vector<uint8_t> good = Footage(3);
    WritePng(folder + "/c_good.png", kFootageWidth, kFootageHeight, 4, good);
    ExpectPlaysOnly(folder, kFootageWidth, kFootageHeight, good);
}

// A first file whose header is sound but whose image is not does not decide
// the frame size: the good file, of another size, plays.
TEST_F(Simulator, PlaybackJudgesEachFileOnItsOwn) {
    const std::string folder = WorkFolder() + "corrupt_first";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    WriteBytes(folder + "/a_corrupt.png", kSignature + RgbaHeader(37, 23) +
                                              Chunk("IDAT", "\x78\x01 not deflate data") + Chunk("IEND", ""));
    const std::vector<uint8_t> good(20 * 20 * 4, 0x5A);
    WritePng(folder + "/b_good.png", 20, 20, 4, good);
    ExpectPlaysOnly(folder, 20, 20, good);
}

#if !defined(_WIN32)
// A file that cannot be read for want of memory is not dropped: its frame
// fails (and the same frame is asked for again at the next step), and once
// memory is there again the file plays.
TEST_F(Simulator, PlaybackTriesAFileAgainWhenMemoryWasShort) {
    const std::string folder = WorkFolder() + "memory_short";
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    const std::vector<uint8_t> big = Footage(4), small = Footage(5);  // small: a second file to play
    WritePng(folder + "/a_big.png", kFootageWidth, kFootageHeight, 4, big);
    WritePng(folder + "/b_small.png", kFootageWidth, kFootageHeight, 4, small);
    {
        // One MiB of a private chunk, which decoders skip, right after IHDR.
        std::ifstream in(folder + "/a_big.png", std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        file.insert(33, Chunk("prIv", std::string(1 << 20, 'x')));
        WriteBytes(folder + "/a_big.png", file);
    }
    ScopedEnv playback("VANTU_SIM_PLAYBACK", folder.c_str());
    RunningCamera camera;
    ASSERT_TRUE(camera.sink().WaitFor(2, EVENT_FRAME));
    auto shows = [&](const std::vector<uint8_t>& footage, size_t from) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const std::vector<Event> frames = camera.sink().Frames();
            for (size_t i = from; i < frames.size(); ++i) {
                if (FirstDifference(frames[i].pixels, AsBgra(footage)) == -1) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    memory_short::RefuseFrom(512 * 1024);
    const size_t errors = camera.sink().Events().size() - camera.sink().Frames().size();
    EXPECT_TRUE(camera.sink().WaitFor(errors + 2, EVENT_CAMERA_ERROR));
    memory_short::RefuseFrom(SIZE_MAX);
    EXPECT_TRUE(shows(big, camera.sink().Frames().size())) << "the file was dropped";
    camera.Stop();
}
#endif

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
