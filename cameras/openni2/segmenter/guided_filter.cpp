#include "guided_filter.h"

#include <algorithm>

namespace vtu_seg {

void GuidedFilter::BoxMean(const float* src, size_t srcStride, int w, int h, int r, float* dst) {
    // Rows first: a running sum along each row into rowSum_, then the same
    // down each column. The window is cut at the border, and each mean
    // divides by the number of pixels it really covered.
    rowSum_.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const float* s = src + static_cast<size_t>(y) * srcStride;
        float* d = &rowSum_[static_cast<size_t>(y) * w];
        float sum = 0;
        for (int x = 0; x < std::min(r, w); ++x) sum += s[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w) sum += s[x + r];
            if (x - r - 1 >= 0) sum -= s[x - r - 1];
            d[x] = sum;
        }
    }
    std::vector<float>& colSum = countInv_;  // reused as the running column sums
    colSum.assign(static_cast<size_t>(w), 0.0f);
    for (int y = 0; y < std::min(r, h); ++y)
        for (int x = 0; x < w; ++x) colSum[x] += rowSum_[static_cast<size_t>(y) * w + x];
    for (int y = 0; y < h; ++y) {
        if (y + r < h) {
            const float* add = &rowSum_[static_cast<size_t>(y + r) * w];
            for (int x = 0; x < w; ++x) colSum[x] += add[x];
        }
        if (y - r - 1 >= 0) {
            const float* sub = &rowSum_[static_cast<size_t>(y - r - 1) * w];
            for (int x = 0; x < w; ++x) colSum[x] -= sub[x];
        }
        const int rows = std::min(h - 1, y + r) - std::max(0, y - r) + 1;
        float* d = dst + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int cols = std::min(w - 1, x + r) - std::max(0, x - r) + 1;
            d[x] = colSum[x] / static_cast<float>(rows * cols);
        }
    }
}

void GuidedFilter::Apply(const float* guide, const float* input, const float* weight, size_t stride,
                         const Rect& area, int radius, float eps, float* output) {
    const int w = area.Width(), h = area.Height();
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    for (auto* v : {&i_, &w_, &wi_, &wp_, &wip_, &wii_, &meanW_, &meanI_, &meanP_, &meanIp_, &meanIi_, &a_, &b_})
        v->resize(n);
    for (int y = 0; y < h; ++y) {
        const size_t src = static_cast<size_t>(y + area.y0) * stride + area.x0;
        for (int x = 0; x < w; ++x) {
            const size_t q = static_cast<size_t>(y) * w + x;
            const float g = guide[src + x], p = input[src + x], k = weight ? weight[src + x] : 1.0f;
            i_[q] = g, w_[q] = k, wi_[q] = k * g, wp_[q] = k * p, wip_[q] = k * g * p, wii_[q] = k * g * g;
        }
    }
    const size_t ws = static_cast<size_t>(w);
    BoxMean(w_.data(), ws, w, h, radius, meanW_.data());
    BoxMean(wi_.data(), ws, w, h, radius, meanI_.data());
    BoxMean(wp_.data(), ws, w, h, radius, meanP_.data());
    BoxMean(wip_.data(), ws, w, h, radius, meanIp_.data());
    BoxMean(wii_.data(), ws, w, h, radius, meanIi_.data());
    for (size_t q = 0; q < n; ++q) {
        // Weighted means; a window with nothing known in it keeps 0.
        const float k = meanW_[q];
        if (k < 1e-4f) {
            a_[q] = 0, b_[q] = 0;
            continue;
        }
        const float mi = meanI_[q] / k, mp = meanP_[q] / k;
        const float var = meanIi_[q] / k - mi * mi;
        const float cov = meanIp_[q] / k - mi * mp;
        a_[q] = cov / (var + eps);
        b_[q] = mp - a_[q] * mi;
    }
    BoxMean(a_.data(), ws, w, h, radius, meanI_.data());
    BoxMean(b_.data(), ws, w, h, radius, meanP_.data());
    for (int y = 0; y < h; ++y) {
        float* out = output + static_cast<size_t>(y + area.y0) * stride + area.x0;
        for (int x = 0; x < w; ++x) {
            const size_t q = static_cast<size_t>(y) * w + x;
            const float value = meanI_[q] * i_[q] + meanP_[q];
            out[x] = std::min(1.0f, std::max(0.0f, value));
        }
    }
}

}  // namespace vtu_seg
