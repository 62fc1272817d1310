// The sample host's parts, in process: its command line, the contact sheet's
// choice of frames, writing files whole and the names it owns in its output
// folder, and telling a module's architecture.
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "library.h"
#include "options.h"
#include "output_folder.h"
#include "pictures.h"
#include "sample_support.h"

namespace sample {
namespace {

namespace fs = std::filesystem;
using SampleParts = SampleTest;

// The text only labels a failing case, so the space after the last argument does no harm.
std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += a + " ";
    return text;
}

TEST_F(SampleParts, TheCommandLineIsTakenOrRefusedClearly) {
    struct Case {
        std::vector<std::string> args;
        const char* error;  // a part of the message; nullptr when accepted
    };
    const std::string out = WorkFolder() + "out";
    const Case cases[] = {
        {{"--frames", "5", "--out", out, "--record", WorkFolder() + "rec", "--recover", "--events"}, nullptr},
        {{"--frames=7", "--out=--odd"}, nullptr},  // '=' takes any folder name
        {{"--seconds", "0.5"}, nullptr},
        {{"--frames", "0"}, "--frames wants a whole number from 1 to 1000000, not '0'"},
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "2", "--frames", "3"}, "--frames is given twice"},
        {{"--out", "a", "--out=b"}, "--out is given twice"},
        {{"--recover", "--recover"}, "--recover is given twice"},
        {{"-h", "--help"}, "--help is given twice"},
        {{"--out", "--events"}, "--out needs a value, not the option '--events'"},
        {{"--record", "-x"}, "--record needs a value, not the option '-x'"},
        {{"--frames", "--seconds", "2"}, "--frames needs a value, not the option '--seconds'"},
        {{"--seconds", "-1"}, "--seconds wants a number of seconds above 0"},
        {{"--frames", "2", "--seconds", "1"}, "give --frames or --seconds, not both"},
        {{"--record", out, "--out", out}, "--record and --out name the same folder"},
        {{"--record", out + "/.", "--out", out}, "--record and --out name the same folder"},
        {{"--record", "vantu-demo-out"}, "--record and --out name the same folder"},  // the default --out
        {{"--colour"}, "unknown option '--colour'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--out="}, "--out wants a folder name"},
        {{"--events=yes"}, "--events takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        // New for each case, so that options or a message from one case cannot decide the next.
        demo::Options options;
        std::string error;
        const bool taken = demo::ParseOptions(c.args, &options, &error);
        EXPECT_EQ(taken, c.error == nullptr) << error;
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    demo::Options options;
    std::string error;
    // ASSERT, because the two values below mean nothing if the arguments were refused.
    ASSERT_TRUE(demo::ParseOptions({"--frames=7", "--out=--odd"}, &options, &error)) << error;
    EXPECT_EQ(options.frames, 7);
    EXPECT_EQ(options.out, "--odd");
}

TEST_F(SampleParts, HelpListsEveryExitStatus) {
    const std::string usage = demo::Usage();
    for (int status : {demo::kExitFrames, demo::kExitNoFrames, demo::kExitUsage, demo::kExitFiles}) {
        // The number must start a line after two spaces and have two more behind it, so a status
        // of 1 is not found inside 10 or in running text.
        EXPECT_NE(usage.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status << "\n" << usage;
    }
}

// Picks count from 1. With no more frames than rows, each frame is picked; otherwise the expected
// lists follow 1 + i * (frames - 1) / (rows - 1), rounded to the nearest with halves up. For 11
// frames in 10 rows, i = 4 gives 5.44, so 5, and i = 5 gives 6.56, so 7: frame 6 is left out. A
// single row takes the first frame.
TEST_F(SampleParts, EvenlySpacedPicksIncludeTheFirstAndTheLast) {
    struct Case {
        int frames, rows;
        std::vector<int> picks;
    };
    const Case cases[] = {
        {0, 10, {}},
        {1, 10, {1}},
        {5, 10, {1, 2, 3, 4, 5}},
        {10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {11, 10, {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}},
        {30, 10, {1, 4, 7, 11, 14, 17, 20, 24, 27, 30}},
        {100, 10, {1, 12, 23, 34, 45, 56, 67, 78, 89, 100}},
        {1000000, 3, {1, 500001, 1000000}},
        {7, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.rows) + " rows");
        EXPECT_EQ(demo::EvenlySpaced(c.frames, c.rows), c.picks);
    }
}

// A small frame whose picture tells its index.
demo::Frame Numbered(int index) {
    demo::Frame frame;
    frame.width = 8;
    frame.height = 6;
    // The cast keeps the index modulo 256: frame 333 is filled with 77. The contact sheet test
    // narrows the row's number in the same way before it compares.
    frame.pixels.assign(8 * 6 * 4, uint8_t(index));
    frame.mask.assign(8 * 6, 255);
    return frame;
}

// Offers the frames one by one, in order, to a sheet of ten rows. A run that ends at its expected
// length must give the ideal picks exactly; one of unknown length, or one that stops early such as
// 17 of 30, may miss them by a bound.
TEST_F(SampleParts, TheContactSheetShowsTheFramesOfTheWholeRun) {
    const demo::Image background = demo::VirtualBackground(8, 6);
    struct Case {
        int frames;    // offered
        int expected;  // the run's length as asked (0: not known, a timed run)
    };
    const Case cases[] = {{30, 30}, {100, 100}, {7, 7}, {1, 1}, {100, 0}, {333, 0}, {5000, 0}, {17, 30}, {29, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " of " + std::to_string(c.expected));
        demo::ContactSheet sheet(10, c.expected);
        for (int i = 1; i <= c.frames; ++i) sheet.Offer(i, Numbered(i), background);
        const std::vector<int> shown = sheet.Shown(), ideal = demo::EvenlySpaced(c.frames, 10);
        if (c.frames == c.expected) {
            EXPECT_EQ(shown, ideal);
        } else {
            // Each row is the frame at hand nearest to its ideal pick: within
            // half the sample's spacing, which grows with the run.
            ASSERT_EQ(shown.size(), ideal.size());
            // Doubles until 40 spacings cover the run. For 100 frames it goes 1, 2, 4, as 80 is
            // too few and 160 is enough, so a row may be 2 frames off; for 5000 it reaches 128 and
            // allows 64. For 17 or 29 frames it stays 1, and 1 / 2 is 0 in whole numbers, so the
            // picks must be exact.
            int spacing = 1;
            while (c.frames > 4 * 10 * spacing) spacing *= 2;
            for (size_t i = 0; i < shown.size(); ++i) EXPECT_LE(std::abs(shown[i] - ideal[i]), spacing / 2) << i;
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), 1);
        EXPECT_EQ(shown.back(), c.frames);
        // Each row's picture is the frame it names; the last row is the last frame.
        const demo::Image image = sheet.Compose();
        // Each row is 6 pixels high, with a gap of 4 above it and one more below the last: ten
        // rows make 60 + 44 = 104. ASSERT, because the offsets below rest on this layout.
        ASSERT_EQ(image.height, int(shown.size()) * 6 + int(shown.size() + 1) * 4);
        for (size_t row = 0; row < shown.size(); ++row) {
            const size_t at = (size_t(4 + row * 10) * image.width + 4) * 3;
            EXPECT_EQ(image.bytes[at], uint8_t(shown[row])) << "row " << row;
        }
    }
}

TEST_F(SampleParts, AFileIsWrittenWholeOrNotAtAll) {
    const std::string folder = WorkFolder();
    const std::vector<uint8_t> bytes(100000, 7);
    std::string error;

    // Written, replacing an older file, with no temporary file left.
    const std::string path = folder + "whole.bin";
    WriteBytes(path, "older");
    // ASSERT, because the case "under a file" below uses this file as if it were a folder.
    ASSERT_TRUE(demo::WriteFileWhole(path, bytes, &error)) << error;
    EXPECT_EQ(fs::file_size(fs::u8path(path)), bytes.size());
    EXPECT_FALSE(fs::exists(fs::u8path(path + demo::kPartSuffix)));

    struct Case {
        const char* name;
        std::string path;
    };
    // A folder in the way of the final name: the rename fails. A folder that
    // is not there: the temporary file cannot be made.
    fs::create_directories(fs::u8path(folder + "in_the_way.png/inside"));
    const Case cases[] = {
        {"rename fails", folder + "in_the_way.png"},
        {"no folder", folder + "missing/file.png"},
        {"under a file", path + "/file.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the message of the case before cannot pass for this one's.
        error.clear();
        EXPECT_FALSE(demo::WriteFileWhole(c.path, bytes, &error));
        // The file, then the system's reason.
        EXPECT_EQ(error.find("cannot write " + c.path + ": "), 0u) << error;
        // Longer than the fixed start, so some reason must follow; its wording is the system's and
        // is not compared.
        EXPECT_GT(error.size(), ("cannot write " + c.path + ": ").size()) << error;
        EXPECT_FALSE(fs::exists(fs::u8path(c.path + demo::kPartSuffix)));
    }
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder + "in_the_way.png/inside")));

    // A picture that cannot be encoded is no file either.
    EXPECT_FALSE(demo::WritePngFile(folder + "empty.png", 0, 0, 3, bytes.data(), 0, &error));
    EXPECT_FALSE(fs::exists(fs::u8path(folder + "empty.png")));
}

TEST_F(SampleParts, OnlyItsOwnPictureNamesAreRemoved) {
    const char* own[] = {"contact_sheet.png", "frame_0001_picture.png", "frame_0042_mask.png",
                         "frame_123456_composite.png", "frame_0001_picture.png.part", "contact_sheet.png.part"};
    // Besides two unrelated names these are near misses: three digits, no kind after the number,
    // another extension, an added letter, something after .png, a letter among the digits, a
    // prefix.
    const char* others[] = {"frame_001_picture.png", "frame_00000001.png", "frame_0001_picture.jpg",
                            "frame_0001_pictures.png", "contact_sheet.png.old", "holiday.png", "notes.txt",
                            "frame_000x_mask.png", "frame_0001_mask.png.old", "xframe_0001_mask.png"};
    for (const char* name : own) EXPECT_TRUE(demo::IsOwnPictureName(name)) << name;
    for (const char* name : others) EXPECT_FALSE(demo::IsOwnPictureName(name)) << name;

    const std::string folder = WorkFolder() + "out/";
    fs::create_directories(fs::u8path(folder + "frame_0002_mask.png"));  // a folder of that name stays
    for (const char* name : own) WriteBytes(folder + name, "x");
    for (const char* name : others) WriteBytes(folder + name, "x");
    std::string error;
    // The six files are counted; the folder is not, though its name alone would match.
    EXPECT_EQ(demo::RemoveEarlierPictures(folder, &error), int(std::size(own))) << error;
    for (const char* name : own) EXPECT_FALSE(fs::exists(fs::u8path(folder + name))) << name;
    for (const char* name : others) EXPECT_TRUE(fs::exists(fs::u8path(folder + name))) << name;
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder + "frame_0002_mask.png")));
}

TEST_F(SampleParts, AModulesArchitectureIsReadFromItsHeader) {
    // The library this test loaded is of this program's own architecture.
    EXPECT_STRNE(demo::HostArchitecture(), "");
    // ModuleArchitecture gives "" for a file it does not know, so the check above keeps two empty
    // answers from passing as equal.
    EXPECT_EQ(demo::ModuleArchitecture(ExeFolder() + VANTU_HOST_LIBRARY_FILE), demo::HostArchitecture());

    struct Case {
        const char* name;
        std::string bytes;
        const char* architecture;
    };
    // Zero-filled headers with no module behind them: 52 and 64 bytes are the ELF header sizes for
    // 32 and 64 bits, and 0x48 bytes have room for a PE signature at 0x40 and the machine field
    // after it.
    std::string elf32(52, '\0'), elf64(64, '\0'), pe(0x48, '\0');
    // The literal is split because the E is a hex digit and would be read as part of the \x7f
    // escape. The fifth byte is the class, 1 for 32-bit and 2 for 64-bit; the sixth marks
    // little-endian.
    elf32.replace(0, 6, "\x7f" "ELF\x01\x01");
    elf32[18] = 3;  // EM_386
    elf64.replace(0, 6, "\x7f" "ELF\x02\x01");
    elf64[18] = 62;  // EM_X86_64
    pe.replace(0, 2, "MZ");
    // The field at 0x3C holds the file offset of the PE signature, little-endian, so the low byte
    // is enough for 0x40.
    pe[0x3C] = 0x40;
    // Built with a length, because a plain literal would end at its first zero byte and the string
    // would shrink by two.
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    std::string pe32 = pe, pe64 = pe;
    // The machine field is little-endian too: 4c 01 reads as 0x014C, and 64 86 as 0x8664.
    pe32[0x44] = '\x4c', pe32[0x45] = '\x01';
    pe64[0x44] = '\x64', pe64[0x45] = '\x86';
    const Case cases[] = {
        {"elf32", elf32, "32-bit x86"},  {"elf64", elf64, "64-bit x86-64"}, {"pe32", pe32, "32-bit x86"},
        {"pe64", pe64, "64-bit x86-64"}, {"text", "not a module", ""},     {"short", "MZ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WorkFolder() + c.name;
        WriteBytes(path, c.bytes);
        EXPECT_EQ(demo::ModuleArchitecture(path), c.architecture);
    }
}

}  // namespace
}  // namespace sample
