/*
 * Softens a yes/no mask so that its outline follows the guide picture. Around each pixel it fits
 * the mask as a linear function of the guide, a * guide + b, averages the functions of
 * neighbouring windows and evaluates the result on the full-size guide. The fit may run at half
 * size to save work. Apply drives BoxMean for every average, and both work in member buffers
 * overwritten on each call, so one object cannot serve two threads at once.
 */
#include "guided_filter.h"

#include <algorithm>

namespace vtu_seg {

// The cost per pixel does not depend on r. `srcStride` counts values, and `dst` is packed at w per
// row.
void GuidedFilter::BoxMean(const float* src, size_t srcStride, int w, int h, int r, float* dst) {
    // Rows first: a running sum along each row into rowSum_, then the same
    // down each column. The window is cut at the border, and each mean
    // divides by the number of pixels it really covered.
    rowSum_.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const float* s = src + static_cast<size_t>(y) * srcStride;
        float* d = &rowSum_[static_cast<size_t>(y) * w];
        float sum = 0;
        // Holds the first r values only, as the loop below adds s[x + r] before it stores: at x =
        // 0 the sum then covers 0 to r.
        for (int x = 0; x < std::min(r, w); ++x) sum += s[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w) sum += s[x + r];
            if (x - r - 1 >= 0) sum -= s[x - r - 1];
            d[x] = sum;
        }
    }
    std::vector<float>& colSum = colSum_;
    // Must be zeroed, not just resized: the buffer still holds the sums of the last call.
    colSum.assign(static_cast<size_t>(w), 0.0f);
    colsInv_.resize(static_cast<size_t>(w));
    // With w = 5 and r = 2, column 0 covers 3 pixels and column 2 covers 5.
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

// One `stride`, in elements, serves guide, mask and output, and pixels outside `area` are left
// untouched. Any nonzero mask byte counts as 1. The mask is read in full before the first output
// byte is written.
void GuidedFilter::Apply(const float* guide, const uint8_t* mask, size_t stride, const Rect& area, int radius,
                         float eps, int subsample, uint8_t* output) {
    // Any `subsample` other than 2, or an area under 4 pixels either way, is filtered at full
    // size.
    const int sub = subsample == 2 && area.Width() >= 4 && area.Height() >= 4 ? 2 : 1;
    // Halving rounds down: an area 7 wide gives w = 3, and its last column takes no part in the
    // fit. The radius halves too, so the window covers about the same part of the picture.
    const int w = area.Width() / sub, h = area.Height() / sub, r = std::max(1, radius / sub);
    if (w <= 0 || h <= 0) return;
    const size_t n = static_cast<size_t>(w) * h;
    for (auto* v : {&i_, &p_, &ip_, &ii_, &meanI_, &meanP_, &meanIp_, &meanIi_, &a_, &b_}) v->resize(n);
    // The sums each fit needs, on the (smaller) picture.
    const float share = 1.0f / static_cast<float>(sub * sub);
    for (int y = 0; y < h; ++y) {
        const size_t src = static_cast<size_t>(area.y0 + y * sub) * stride + area.x0;
        const float* g0 = guide + src;
        const uint8_t* m0 = mask + src;
        const size_t q0 = static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            float si = 0, sp = 0, sip = 0, sii = 0;
            for (int dy = 0; dy < sub; ++dy) {
                const size_t line = static_cast<size_t>(dy) * stride + static_cast<size_t>(x) * sub;
                for (int dx = 0; dx < sub; ++dx) {
                    const float g = g0[line + dx], p = m0[line + dx] ? 1.0f : 0.0f;
                    si += g, sp += p, sip += p * g, sii += g * g;
                }
            }
            const size_t q = q0 + x;
            // The products are averaged from the full-size pixels, not formed from the averages,
            // so contrast inside a 2 x 2 block still counts in the variance.
            i_[q] = si * share, p_[q] = sp * share, ip_[q] = sip * share, ii_[q] = sii * share;
        }
    }
    const size_t ws = static_cast<size_t>(w);
    BoxMean(i_.data(), ws, w, h, r, meanI_.data());
    BoxMean(p_.data(), ws, w, h, r, meanP_.data());
    BoxMean(ip_.data(), ws, w, h, r, meanIp_.data());
    BoxMean(ii_.data(), ws, w, h, r, meanIi_.data());
    for (size_t q = 0; q < n; ++q) {
        const float mi = meanI_[q], mp = meanP_[q];
        const float var = meanIi_[q] - mi * mi;
        const float cov = meanIp_[q] - mi * mp;
        // Where the guide is flat, `eps` outweighs the variance: a goes to 0 and the output to the
        // mask's local mean. Across a strong edge the mask stays sharp: with guide 0.2 and 0.8 in
        // equal halves, mask 0 and 1, and eps 0.0003, a = 0.15 / 0.0903 = 1.66 and b = -0.33,
        // giving about 0.002 and 0.998.
        a_[q] = cov / (var + eps);
        b_[q] = mp - a_[q] * mi;
    }
    // From here meanI_ and meanP_ hold the averaged a and b, which is why this has to follow the
    // loop that reads the old means.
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
            // The line can overshoot 0 to 1, and the clamp keeps the cast to a byte in range.
            const float value = std::min(1.0f, std::max(0.0f, a * guideValue + b));
            return static_cast<uint8_t>(value * 255.0f + 0.5f);
        };
        if (sub == 1) {
            const float* a = &meanI_[static_cast<size_t>(y) * w];
            const float* b = &meanP_[static_cast<size_t>(y) * w];
            for (int x = 0; x < w; ++x) out[x] = put(a[x], b[x], g[x]);
            continue;
        }
        // Row 2 gives 0.75: a quarter of small row 0 and three quarters of row 1. The clamp holds
        // row 0 (-0.25) and the last rows to the nearest small row.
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
            // At the borders the missing neighbour is k itself, so the two weights still add up to
            // 1.
            const int left = std::max(0, k - 1), right = std::min(w - 1, k + 1);
            const int x = 2 * k;
            out[x] = put(0.25f * rowA_[left] + 0.75f * rowA_[k], 0.25f * rowB_[left] + 0.75f * rowB_[k], g[x]);
            out[x + 1] = put(0.75f * rowA_[k] + 0.25f * rowA_[right], 0.75f * rowB_[k] + 0.25f * rowB_[right], g[x + 1]);
        }
        for (int x = 2 * w; x < width; ++x) out[x] = put(rowA_[w - 1], rowB_[w - 1], g[x]);  // an odd last column
    }
}

}  // namespace vtu_seg
