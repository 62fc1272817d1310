/*
 * Walks the file chunk by chunk, never touching the compressed data, and returns the first fault
 * found as text for a message, or an empty string. The first chunk settles the declared size,
 * which is written to the caller as soon as it passes, so a later failure still leaves it filled
 * in.
 */
#include "png_check.h"

#include <cstring>

namespace vsim {
namespace {

uint32_t BigEndian32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

std::string Size(int64_t width, int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A chunk type as it stands in the file, when it is printable.
std::string TypeName(const unsigned char* type) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
        name += letter ? char(type[i]) : '?';
    }
    return name;
}

}  // namespace

std::string CheckPng(const unsigned char* file, size_t size, PngSize* declared) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < sizeof kSignature || std::memcmp(file, kSignature, sizeof kSignature) != 0) {
        return "not a PNG file (no PNG signature)";
    }
    bool sawImageData = false;
    // at stays within the file: each length is checked against the bytes left before it is added,
    // so the unsigned subtractions below cannot wrap. The IHDR at byte 8 takes 12 + 13 bytes and
    // leads to byte 33.
    for (size_t at = sizeof kSignature; ; ) {
        // Length, type, data, checksum.
        if (size - at < 12) return "the file ends inside a chunk at byte " + std::to_string(at);
        const uint32_t length = BigEndian32(file + at);
        const unsigned char* type = file + at + 4;
        const std::string name = TypeName(type);
        if (length > size - at - 12) {
            return "its " + name + " chunk at byte " + std::to_string(at) + " claims " + std::to_string(length) +
                   " bytes, but the file has only " + std::to_string(size - at - 12) + " left";
        }
        const unsigned char* data = type + 4;
        if (at == sizeof kSignature) {
            if (name != "IHDR" || length != 13) return "its first chunk is not a 13-byte IHDR";
            const uint32_t width = BigEndian32(data);
            const uint32_t height = BigEndian32(data + 4);
            // Sides are compared unsigned, as 0x80000000 would be negative in an int32_t. 4096 x
            // 2048 is exactly 8388608 pixels and passes; one row more does not.
            if (width < 1 || height < 1 || width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide) ||
                int64_t(width) * int64_t(height) > kMaxPixels) {
                return "it declares " + Size(width, height) + ", more than playback takes (sides up to " +
                       std::to_string(kMaxSide) + ", " + std::to_string(kMaxPixels) + " pixels in all)";
            }
            declared->width = int32_t(width);
            declared->height = int32_t(height);
        } else if (name == "IHDR") {
            return "it has a second IHDR chunk at byte " + std::to_string(at);
        }
        if (name == "IDAT") sawImageData = true;
        // Whatever follows IEND is not looked at.
        if (name == "IEND") {
            if (!sawImageData) return "it has no IDAT chunk";
            return std::string();
        }
        at += 12 + size_t(length);
    }
}

}  // namespace vsim
