// VtuMaskView, the type through which a host with another C++ standard
// library reads the mask, has the layout of the library's own vector.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vantu.h"

namespace {

TEST(MaskView, ReadsTheLibrarysVectorAsItIs) {
    static_assert(sizeof(VtuMaskView) == sizeof(std::vector<unsigned char>),
                  "VtuMaskView has the size of the library's vector");
    for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{4097}}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> mask;
        mask.reserve(size + 5);  // end of storage past the end
        for (size_t i = 0; i < size; ++i) mask.push_back(static_cast<unsigned char>(i * 31 + 1));

        VtuMaskView view;
        std::memcpy(&view, &mask, sizeof view);  // what the host sees at param2
        EXPECT_EQ(view.data(), mask.data());
        EXPECT_EQ(view.size(), mask.size());
        EXPECT_EQ(view.empty(), mask.empty());
        EXPECT_EQ(view.begin(), mask.data());
        EXPECT_EQ(view.end(), mask.data() + mask.size());
        EXPECT_EQ(view.m_pEndOfStorage, mask.data() + mask.capacity());
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(view[i], mask[i]) << i;
    }
}

}  // namespace
