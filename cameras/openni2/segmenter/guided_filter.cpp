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
    std::vector<float>& colSum = colSum_;
    colSum.assign(static_cast<size_t>(w), 0.0f);
    colsInv_.resize(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        colsInv_[x] = 1.0f / static_cast<float>(std::min(w - 1, x + r) - std::max(0, x - r) + 1);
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
        const float rowsInv = 1.0f / static_cast<float>(std::min(h - 1, y + r) - std::max(0, y - r) + 1);
        float* d = dst + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) d[x] = colSum[x] * colsInv_[x] * rowsInv;
    }
}

void GuidedFilter::Apply(const float* guide, const uint8_t* input, const uint8_t* weight, size_t stride,
                         const Rect& area, int radius, float eps, int subsample, uint8_t* output) {
    const int sub = subsample == 2 && area.Width() >= 4 && area.Height() >= 4 ? 2 : 1;
    const int w = area.Width() / sub, h = area.Height() / sub, r = std::max(1, radius / sub);
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    for (auto* v : {&w_, &wi_, &wp_, &wip_, &wii_, &meanW_, &meanI_, &meanP_, &meanIp_, &meanIi_, &a_, &b_})
        v->resize(n);
    // The sums each fit needs, on the (smaller) picture.
    const float share = 1.0f / static_cast<float>(sub * sub);
    const float toUnit = 1.0f / 255.0f;
    for (int y = 0; y < h; ++y) {
        const size_t src = static_cast<size_t>(area.y0 + y * sub) * stride + area.x0;
        const float* g0 = guide + src;
        const uint8_t* p0 = input + src;
        const uint8_t* c0 = weight ? weight + src : nullptr;
        const size_t q0 = static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            float k = 0, ki = 0, kp = 0, kip = 0, kii = 0;
            for (int dy = 0; dy < sub; ++dy) {
                const size_t line = static_cast<size_t>(dy) * stride + static_cast<size_t>(x) * sub;
                for (int dx = 0; dx < sub; ++dx) {
                    const float c = c0 ? static_cast<float>(c0[line + dx]) : 1.0f;
                    const float g = g0[line + dx], cp = c * static_cast<float>(p0[line + dx]) * toUnit;
                    k += c, ki += c * g, kp += cp, kip += cp * g, kii += c * g * g;
                }
            }
            const size_t q = q0 + x;
            w_[q] = k * share, wi_[q] = ki * share, wp_[q] = kp * share, wip_[q] = kip * share, wii_[q] = kii * share;
        }
    }
    const size_t ws = static_cast<size_t>(w);
    BoxMean(w_.data(), ws, w, h, r, meanW_.data());
    BoxMean(wi_.data(), ws, w, h, r, meanI_.data());
    BoxMean(wp_.data(), ws, w, h, r, meanP_.data());
    BoxMean(wip_.data(), ws, w, h, r, meanIp_.data());
    BoxMean(wii_.data(), ws, w, h, r, meanIi_.data());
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
    BoxMean(a_.data(), ws, w, h, r, meanI_.data());
    BoxMean(b_.data(), ws, w, h, r, meanP_.data());
    // Each output from the guide at full size and the linear function
    // interpolated between the centres of the smaller picture's pixels: a
    // row of the smaller picture's functions blended first, then along it
    // (at half size, pixel 2k lies a quarter of the way from the centre of
    // k towards k - 1, and 2k + 1 a quarter towards k + 1).
    rowA_.resize(static_cast<size_t>(w));
    rowB_.resize(static_cast<size_t>(w));
    for (int y = 0; y < area.Height(); ++y) {
        const size_t row = static_cast<size_t>(y + area.y0) * stride + area.x0;
        const float* g = guide + row;
        uint8_t* out = output + row;
        auto put = [](float a, float b, float guideValue) {
            const float value = std::min(1.0f, std::max(0.0f, a * guideValue + b));
            return static_cast<uint8_t>(value * 255.0f + 0.5f);
        };
        if (sub == 1) {
            const float* a = &meanI_[static_cast<size_t>(y) * w];
            const float* b = &meanP_[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) out[x] = put(a[x], b[x], g[x]);
            continue;
        }
        const float fy = std::min(static_cast<float>(h - 1), std::max(0.0f, static_cast<float>(y) * 0.5f - 0.25f));
        const int y0 = static_cast<int>(fy), y1 = std::min(h - 1, y0 + 1);
        const float ty = fy - static_cast<float>(y0);
        const size_t r0 = static_cast<size_t>(y0) * w, r1 = static_cast<size_t>(y1) * w;
        for (int x = 0; x < w; ++x) {
            rowA_[x] = meanI_[r0 + x] + (meanI_[r1 + x] - meanI_[r0 + x]) * ty;
            rowB_[x] = meanP_[r0 + x] + (meanP_[r1 + x] - meanP_[r0 + x]) * ty;
        }
        const int width = area.Width();
        for (int k = 0; k < w; ++k) {
            const int left = std::max(0, k - 1), right = std::min(w - 1, k + 1);
            const int x = 2 * k;
            out[x] = put(0.25f * rowA_[left] + 0.75f * rowA_[k], 0.25f * rowB_[left] + 0.75f * rowB_[k], g[x]);
            out[x + 1] = put(0.75f * rowA_[k] + 0.25f * rowA_[right], 0.75f * rowB_[k] + 0.25f * rowB_[right], g[x + 1]);
        }
        for (int x = 2 * w; x < width; ++x) out[x] = put(rowA_[w - 1], rowB_[w - 1], g[x]);  // an odd last column
    }
}

}  // namespace vtu_seg
