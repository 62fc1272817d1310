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
                         const Rect& area, int radius, float eps, int subsample, float* output) {
    const int sub = subsample == 2 && area.Width() >= 4 && area.Height() >= 4 ? 2 : 1;
    const int w = area.Width() / sub, h = area.Height() / sub, r = std::max(1, radius / sub);
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    for (auto* v : {&w_, &wi_, &wp_, &wip_, &wii_, &meanW_, &meanI_, &meanP_, &meanIp_, &meanIi_, &a_, &b_})
        v->resize(n);
    // The sums each fit needs, on the (smaller) picture.
    const float share = 1.0f / static_cast<float>(sub * sub);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float k = 0, ki = 0, kp = 0, kip = 0, kii = 0;
            for (int dy = 0; dy < sub; ++dy) {
                const size_t src = static_cast<size_t>(area.y0 + y * sub + dy) * stride + area.x0 + x * sub;
                for (int dx = 0; dx < sub; ++dx) {
                    const float g = guide[src + dx], p = input[src + dx], c = weight ? weight[src + dx] : 1.0f;
                    k += c, ki += c * g, kp += c * p, kip += c * g * p, kii += c * g * g;
                }
            }
            const size_t q = static_cast<size_t>(y) * w + x;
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
    // interpolated between the centres of the smaller picture's pixels.
    const float half = 0.5f / static_cast<float>(sub) - 0.5f;
    for (int y = 0; y < area.Height(); ++y) {
        const float fy = std::min(static_cast<float>(h - 1), std::max(0.0f, static_cast<float>(y) / sub + half));
        const int y0 = static_cast<int>(fy), y1 = std::min(h - 1, y0 + 1);
        const float ty = fy - static_cast<float>(y0);
        const float* a0 = &meanI_[static_cast<size_t>(y0) * w];
        const float* a1 = &meanI_[static_cast<size_t>(y1) * w];
        const float* b0 = &meanP_[static_cast<size_t>(y0) * w];
        const float* b1 = &meanP_[static_cast<size_t>(y1) * w];
        const size_t row = static_cast<size_t>(y + area.y0) * stride + area.x0;
        for (int x = 0; x < area.Width(); ++x) {
            const float fx = std::min(static_cast<float>(w - 1), std::max(0.0f, static_cast<float>(x) / sub + half));
            const int x0 = static_cast<int>(fx), x1 = std::min(w - 1, x0 + 1);
            const float tx = fx - static_cast<float>(x0);
            const float a = (a0[x0] + (a0[x1] - a0[x0]) * tx) * (1 - ty) + (a1[x0] + (a1[x1] - a1[x0]) * tx) * ty;
            const float b = (b0[x0] + (b0[x1] - b0[x0]) * tx) * (1 - ty) + (b1[x0] + (b1[x1] - b1[x0]) * tx) * ty;
            output[row + x] = std::min(1.0f, std::max(0.0f, a * guide[row + x] + b));
        }
    }
}

}  // namespace vtu_seg
