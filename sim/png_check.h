// A PNG file's structure, checked before it is decoded: a file may only
// cost what its declared size allows, whatever it claims inside.
//
// A file passes when it starts with the PNG signature, its first chunk is an
// IHDR of 13 bytes declaring 1 to kMaxSide pixels a side and at most
// kMaxPixels pixels in all, every chunk lies within the file (no length
// claims more than what is left of the file), and an IDAT comes before the
// IEND that ends it. Checksums and the compressed data are left to the
// decoder.
#ifndef VANTU_SIM_PNG_CHECK_H
#define VANTU_SIM_PNG_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsim {

// The largest picture played: sides up to 8192 pixels, and no more than
// 8 Mi pixels (3840 x 2160 fits; a 8192 x 8192 picture does not: decoded it
// would take 256 MiB, and a 276 KB file can declare it).
constexpr int32_t kMaxSide = 8192;
constexpr int64_t kMaxPixels = 8 * 1024 * 1024;
// The largest file read.
constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;

struct PngSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Empty when `file` (`size` bytes, the whole file) passes, with its declared
// size in `*declared`; otherwise what is wrong with it, for a person.
std::string CheckPng(const unsigned char* file, size_t size, PngSize* declared);

}  // namespace vsim

#endif  // VANTU_SIM_PNG_CHECK_H
