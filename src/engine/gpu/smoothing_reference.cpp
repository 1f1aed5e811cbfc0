/*
 * Computes the whole filter on the CPU in double precision, giving expected values to compare a
 * rendered picture with. The picture becomes values from 0 to 1, is halved in size, passes through
 * a guided filter and a repair blend, and is enlarged again; then smoothing, redness, brightening
 * and the final mix are applied pixel by pixel, scaled by the mask. All resizing and mask lookups
 * share one bilinear sampler, and all blurs one box filter. The constants and the order of steps
 * define the expected result, so changing either changes what the device is measured against.
 */
#include "gpu/smoothing_reference.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora::testing {
namespace {

using Pixel = std::array<double, 4>;

// Row-major and zero-filled. Steps that loop over three channels leave the fourth at 0, so the
// alpha of intermediate images means nothing.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;

    Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, Pixel{}) {}
    Pixel& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Pixel& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Coordinates outside the image read the nearest border pixel. The image must have at least
    // one pixel in each direction.
    const Pixel& clamped(int x, int y) const {
        return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
    }
};

// The linear clamp sampler at texture coordinates (u, v).
Pixel sample(const Image& image, double u, double v) {
    // Pixel centres lie at half positions, hence the 0.5. With width 4 and u = 0.5, x is 1.5:
    // pixels 1 and 2 weigh half each.
    const double x = u * image.width - 0.5;
    const double y = v * image.height - 0.5;
    // floor and not a plain cast, which rounds toward zero: x = -0.3 has to give pixel -1 with
    // fraction 0.7, not pixel 0 with fraction -0.3.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    Pixel out{};
    for (int c = 0; c < 4; ++c) {
        const double top = image.clamped(x0, y0)[c] * (1 - fx) + image.clamped(x0 + 1, y0)[c] * fx;
        const double bottom = image.clamped(x0, y0 + 1)[c] * (1 - fx) + image.clamped(x0 + 1, y0 + 1)[c] * fx;
        out[c] = top * (1 - fy) + bottom * fy;
    }
    return out;
}

// `image` as seen by a pass drawing a width x height target.
Image resampled(const Image& image, int width, int height) {
    // Samples once at each target pixel's centre. Halving an even size therefore averages 2 x 2
    // blocks: from 8 to 4 pixels, target 0 reads at x = 0.5, between pixels 0 and 1.
    Image out(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) out.at(x, y) = sample(image, (x + 0.5) / width, (y + 0.5) / height);
    }
    return out;
}

// Mean over a square of side 2 * radius + 1, done as a horizontal and then a vertical pass over
// its result. Border pixels repeat, so the divisor stays the same everywhere. Each window is
// summed afresh, so no rounding error builds up along a row.
Image box(const Image& image, int radius) {
    Image across(image.width, image.height), out(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            Pixel sum{};
            for (int k = -radius; k <= radius; ++k) {
                for (int c = 0; c < 4; ++c) sum[c] += image.clamped(x + k, y)[c];
            }
            for (int c = 0; c < 4; ++c) across.at(x, y)[c] = sum[c] / (2 * radius + 1);
        }
    }
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            Pixel sum{};
            for (int k = -radius; k <= radius; ++k) {
                for (int c = 0; c < 4; ++c) sum[c] += across.clamped(x, y + k)[c];
            }
            for (int c = 0; c < 4; ++c) out.at(x, y)[c] = sum[c] / (2 * radius + 1);
        }
    }
    return out;
}

double luma(const Pixel& p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Product of ramps, so one failing condition is enough for 0. The chroma factors are 1 inside
// their bounds and fall to 0 over 0.03 outside: cr = 0.535 gives 0.5 for the lower bound of 0.55.
// Grey has cr = 0.5 and scores 0. The last factor fades out dark pixels between luma 0.08 and
// 0.16.
double skin_likelihood(const Pixel& p) {
    const double cb = 0.5 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
    const double cr = 0.5 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
    const double ramp = 1.0 / 0.03;
    return clamp01((cr - 0.55) * ramp + 1) * clamp01((0.68 - cr) * ramp + 1) * clamp01((cb - 0.30) * ramp + 1) *
           clamp01((0.47 - cb) * ramp + 1) * clamp01((luma(p) - 0.08) / 0.08);
}

}  // namespace

// Returns row-major RGBA values from 0 to 1, unrounded. A null `mask` selects the skin likelihood
// instead; otherwise it must hold at least 256 * 256 bytes.
std::vector<double> reference_processed(const Picture& picture, const RenderParams& params,
                                        const std::vector<uint8_t>* mask) {
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    // The lower bound of 1 keeps a picture one pixel wide or high from producing an empty
    // half-size image.
    const int half_width = std::max(width / 2, 1);
    const int half_height = std::max(height / 2, 1);
    // Integer divisions round down at each stage, so their order matters. A radius of 8 gives
    // half_radius 4, r1 = 2, and r2 = (44 / 7) / 2 = 6 / 2 = 3.
    const int half_radius = std::max((params.radius + 1) / 2, 1);
    const int r1 = std::max(half_radius / 2, 1);
    const int r2 = std::max(std::max(half_radius * 11 / 7, 1) / 2, 1);
    // The variance at which the filter keeps half of the detail, a standard deviation of 0.03 or
    // about 7.7 byte levels.
    const double eps = 0.03 * 0.03;

    Image frame(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) frame.at(x, y)[c] = picture.at(x, y)[c] / 255.0;
        }
    }

    // Guided filter of each colour channel by itself, at half size, on values centred on 0.5.
    const Image half_frame = resampled(frame, half_width, half_height);
    Image values(half_width, half_height), products(half_width, half_height);
    for (size_t i = 0; i < values.pixels.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            values.pixels[i][c] = half_frame.pixels[i][c] - 0.5;
            products.pixels[i][c] = values.pixels[i][c] * values.pixels[i][c];
        }
    }
    const Image mean = box(values, r1);
    const Image mean_sq = box(products, r1);
    Image a(half_width, half_height), b(half_width, half_height);
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            // Rounding can push the difference slightly below zero in flat areas.
            const double variance = std::max(mean_sq.pixels[i][c] - mean.pixels[i][c] * mean.pixels[i][c], 0.0);
            // Near 0 in flat areas, where the result becomes the local mean, and near 1 at edges,
            // which stay. A variance of 0.0009 gives 0.5, and 0.0081 gives 0.9.
            a.pixels[i][c] = variance / (variance + eps);
            b.pixels[i][c] = mean.pixels[i][c] - a.pixels[i][c] * mean.pixels[i][c];
        }
    }
    // Each pixel lies in many windows, each with its own line a * value + b, so the coefficients
    // are averaged before use.
    const Image mean_a = box(a, r1);
    const Image mean_b = box(b, r1);
    Image q(half_width, half_height);
    for (size_t i = 0; i < q.pixels.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            // The line is fitted to centred values, so 0.5 is taken off the input and added back
            // to the result.
            q.pixels[i][c] = mean_a.pixels[i][c] * (half_frame.pixels[i][c] - 0.5) + mean_b.pixels[i][c] + 0.5;
        }
    }

    // Repair toward the wider blur where the two are close.
    const Image wide = box(q, r2);
    Image repaired(half_width, half_height);
    for (size_t i = 0; i < q.pixels.size(); ++i) {
        double largest = 0;
        for (int c = 0; c < 3; ++c) largest = std::max(largest, std::fabs(wide.pixels[i][c] - q.pixels[i][c]));
        // Full repair up to a difference of 0.03, none from 0.10, and half at 0.065. The largest
        // channel difference sets one weight for all three, so the channels move together.
        const double weight = params.repair * clamp01((0.10 - largest) / 0.07);
        for (int c = 0; c < 3; ++c) {
            repaired.pixels[i][c] = q.pixels[i][c] + (wide.pixels[i][c] - q.pixels[i][c]) * weight;
        }
    }

    const Image smooth = resampled(repaired, width, height);
    // A 9 x 9 mean at full size; the frame minus this is the fine detail that can be added back.
    const Image blur = box(frame, 4);
    Image mask_image(256, 256);
    if (mask) {
        // Only channel 0 is filled, and only that channel is read later.
        for (int i = 0; i < 256 * 256; ++i) mask_image.pixels[i][0] = (*mask)[i] / 255.0;
    }

    std::vector<double> out(static_cast<size_t>(width) * height * 4);
    // 0.7f is a single-precision constant; the product is formed first and widened afterwards.
    const double detail = static_cast<double>(params.detail * 0.7f);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Pixel& f = frame.at(x, y);
            const Pixel& s = smooth.at(x, y);
            const Pixel& bl = blur.at(x, y);
            // The mask is stretched over the whole picture whatever its proportions. The fallback
            // judges the unsmoothed pixel.
            const double m =
                mask ? sample(mask_image, (x + 0.5) / width, (y + 0.5) / height)[0] : skin_likelihood(f);
            Pixel r{};
            const double weight = params.strength * m;
            // At weight 1 and detail 0 this is the smoothed colour; at weight 0 it is the frame's
            // own.
            for (int c = 0; c < 3; ++c) r[c] = f[c] + (s[c] + (f[c] - bl[c]) * detail - f[c]) * weight;

            const double red = params.redness * m;
            if (red > 0) {
                const double excess = r[0] - 0.5 * (r[1] + r[2]);
                const double around = s[0] - 0.5 * (s[1] + s[2]);
                // Redness above that of the smoothed surroundings goes in full, and half of the
                // rest beyond a fifth of the luma. With excess 0.30, around 0.25 and luma 0.5 that
                // is 0.05 + 0.5 * (0.25 - 0.10) = 0.125 at red = 1.
                const double delta =
                    red * (std::max(excess - around, 0.0) + 0.5 * std::max(std::min(excess, around) - 0.2 * luma(r), 0.0));
                // 0.701 is 1 - 0.299, which lowers the excess by exactly delta and leaves luma
                // unchanged: 0.299 * 0.701 lost in red equals 0.299 * (0.587 + 0.114) gained in
                // green and blue.
                r[0] -= 0.701 * delta;
                r[1] += 0.299 * delta;
                r[2] += 0.299 * delta;
            }
            const double lift = params.brighten * m * 0.5;
            if (lift > 0) {
                const double l = luma(r);
                // The added term vanishes at luma 0 and 1, which pins black and white. At luma 0.5
                // and lift 0.5 the result is 0.625, a scale of 1.25. Near black the division is
                // avoided.
                double scale = l > 1e-4 ? (l + lift * l * (1 - l)) / l : 1.0;
                const double top = std::max({r[0], r[1], r[2]});
                // Caps the scale where the brightest channel reaches 1, since clipping one channel
                // would change the hue: a top of 0.9 allows at most 1.11. The inner max keeps a
                // channel already above 1 from darkening the pixel.
                if (top > 1e-4) scale = std::min(scale, std::max(1.0 / top, 1.0));
                for (int c = 0; c < 3; ++c) r[c] *= scale;
            }
            double* o = &out[(static_cast<size_t>(y) * width + x) * 4];
            // Clamped only here, after the mix; the detail and redness steps may leave the range
            // from 0 to 1 in between.
            for (int c = 0; c < 3; ++c) o[c] = clamp01(f[c] + (r[c] - f[c]) * params.amount);
            o[3] = f[3];
        }
    }
    return out;
}

}  // namespace lumora::testing
