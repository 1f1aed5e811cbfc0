/*
 * Tests points against regions shaped as ellipses around a face's five landmarks, and uses that
 * test to grade masks and to read skin brightness. Each query first builds a frame of axes and a
 * unit length from the landmarks, so the regions turn and scale with the face; only the outline
 * that bounds the hair line stays upright. The coverage pass walks frame pixels, looks each one up
 * in the 256 x 256 masks and turns the counts into shares. The luminance pass applies the same
 * point test to the two cheeks. Nothing is kept between calls.
 */
#include "mask/testing/face_regions.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumora::testing {
namespace {

struct Vec {
    float x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, float k) { return {a.x * k, a.y * k}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float length(Vec a) { return std::sqrt(dot(a, a)); }

// The face's own frame: eyes, mouth, the eye distance and the across / down unit vectors.
struct FaceFrame {
    Vec right_eye, left_eye, nose, right_mouth, left_mouth, eyes_mid, mouth_mid;
    float d;
    Vec across, down;
};

// Landmarks are stored as x, y pairs. Eyes at (100, 100) and (160, 100) give d = 60, across = (1,
// 0) and down = (0, 1).
FaceFrame frame_of(const FaceDetection& face) {
    FaceFrame f;
    auto landmark = [&](int i) { return Vec{face.landmarks[2 * i], face.landmarks[2 * i + 1]}; };
    f.right_eye = landmark(0);
    f.left_eye = landmark(1);
    f.nose = landmark(2);
    f.right_mouth = landmark(3);
    f.left_mouth = landmark(4);
    f.eyes_mid = (f.right_eye + f.left_eye) * 0.5f;
    f.mouth_mid = (f.right_mouth + f.left_mouth) * 0.5f;
    // The floor of one pixel keeps the divisions by d finite when the eye landmarks coincide.
    f.d = std::max(length(f.left_eye - f.right_eye), 1.0f);
    f.across = (f.left_eye - f.right_eye) * (1.0f / f.d);
    // A quarter turn of across; because y grows downwards in the frame, this sign points to the
    // chin, not the forehead.
    f.down = {-f.across.y, f.across.x};
    return f;
}

// Inside an ellipse with semi-axes a (across) and b (down) around centre, in the face's frame.
bool in_ellipse(const FaceFrame& f, Vec p, Vec centre, float a, float b) {
    const Vec q = p - centre;
    // Projecting on the face's axes and dividing by the semi-axes turns the tilted ellipse into a
    // unit circle, so a and b must not be zero.
    const float u = dot(q, f.across) / a, v = dot(q, f.down) / b;
    return u * u + v * v <= 1.0f;
}

// outwards is a sign along across: -1 moves the centre away from the nose for the right cheek, +1
// for the left. With d = 60, eye (100, 100) and mouth corner (105, 160), the right cheek's centre
// is (95.8, 136) and its radius 7.8.
bool in_cheek(const FaceFrame& f, Vec p, Vec eye, Vec mouth, float outwards) {
    const Vec centre = eye + (mouth - eye) * 0.6f + f.across * (outwards * 0.12f * f.d);
    return in_ellipse(f, p, centre, 0.13f * f.d, 0.13f * f.d);
}

// The face ellipse that the mask build draws (centre the mean of the landmarks).
bool in_face_ellipse(const FaceDetection& face, Vec p) {
    float cx = 0, cy = 0;
    for (int i = 0; i < 5; ++i) {
        cx += face.landmarks[2 * i];
        cy += face.landmarks[2 * i + 1];
    }
    // For a box 100 wide and 120 high, pad is 6, rx is 57 and ry is 78.6.
    const float pad = std::max(std::round(0.12f * face.w), 1.0f) * 0.5f;
    const float rx = 0.48f * face.w + pad + 3, ry = 0.58f * face.h + pad + 3;
    const float u = (p.x - cx / 5) / rx, v = (p.y - cy / 5) / ry;
    return u * u + v * v <= 1.0f;
}

}  // namespace

const char* face_region_name(FaceRegion region) {
    static const char* const names[] = {"right cheek", "left cheek", "forehead", "chin",      "hair line",
                                        "right brow",  "left brow",  "lips",     "right eye", "left eye"};
    // Catches a missing or extra name but not a wrong order: the names must follow the enum.
    static_assert(std::size(names) == FACE_REGION_COUNT);
    return names[static_cast<int>(region)];
}

// Compares enum positions, so a skin region declared after Chin would be reported as non-skin.
bool face_region_is_skin(FaceRegion region) { return static_cast<int>(region) <= static_cast<int>(FaceRegion::Chin); }

bool in_face_region(const FaceDetection& face, FaceRegion region, float x, float y) {
    const FaceFrame f = frame_of(face);
    const Vec p{x, y};
    switch (region) {
        case FaceRegion::RightCheek: return in_cheek(f, p, f.right_eye, f.right_mouth, -1.0f);
        case FaceRegion::LeftCheek: return in_cheek(f, p, f.left_eye, f.left_mouth, 1.0f);
        case FaceRegion::Forehead: return in_ellipse(f, p, f.eyes_mid - f.down * (0.6f * f.d), 0.3f * f.d, 0.1f * f.d);
        case FaceRegion::Chin: return in_ellipse(f, p, f.mouth_mid + f.down * (0.4f * f.d), 0.1f * f.d, 0.1f * f.d);
        case FaceRegion::RightBrow:
            return in_ellipse(f, p, f.right_eye - f.down * (0.25f * f.d), 0.2f * f.d, 0.05f * f.d);
        case FaceRegion::LeftBrow: return in_ellipse(f, p, f.left_eye - f.down * (0.25f * f.d), 0.2f * f.d, 0.05f * f.d);
        case FaceRegion::RightEye: return in_ellipse(f, p, f.right_eye, 0.18f * f.d, 0.06f * f.d);
        case FaceRegion::LeftEye: return in_ellipse(f, p, f.left_eye, 0.18f * f.d, 0.06f * f.d);
        case FaceRegion::Lips: {
            const float mouth_width = std::max(length(f.left_mouth - f.right_mouth), 1.0f);
            return in_ellipse(f, p, f.mouth_mid, 0.3f * mouth_width, 0.07f * f.d);
        }
        case FaceRegion::HairLine: {
            if (!in_face_ellipse(face, p)) return false;
            // Negated because down points to the chin: up is positive above the eye line. Both
            // distances are in units of d.
            const float up = -dot(p - f.eyes_mid, f.down) / f.d;
            const float side = std::fabs(dot(p - f.eyes_mid, f.across)) / f.d;
            // Heights from above 0.9 to 1.05 belong to neither part: up = 0.95 is rejected however
            // large side is, while up = 0.5 with side = 1.0 is accepted.
            return up > 1.05f || (up > -0.1f && up <= 0.9f && side > 0.95f);
        }
        case FaceRegion::Count: break;
    }
    return false;
}

bool face_is_measurable(const FaceDetection& face, float min_width) {
    if (face.w < min_width) return false;
    const FaceFrame f = frame_of(face);
    // The nose's place along the eye line, 0 at the right eye and 1 at the left. With d = 60, a
    // nose 30 pixels along gives 0.5 and passes; 6 pixels along gives 0.1, a turned head, and
    // fails.
    const float t = dot(f.nose - f.right_eye, f.across) / f.d;
    return t >= 0.2f && t <= 0.8f;
}

std::vector<RegionCoverage> measure_face(const FaceDetection& face, const uint8_t* class_mask, const uint8_t* mask,
                                         uint32_t frame_w, uint32_t frame_h) {
    std::vector<RegionCoverage> out(FACE_REGION_COUNT);
    std::vector<int> classed(FACE_REGION_COUNT), masked(FACE_REGION_COUNT), outside(FACE_REGION_COUNT);
    // The box three face sizes wide holds every region; it is walked beyond the frame's edges too, to
    // know how much of each region the frame cuts off.
    const int x0 = static_cast<int>(std::floor(face.x - face.w)), x1 = static_cast<int>(std::ceil(face.x + 2 * face.w));
    const int y0 = static_cast<int>(std::floor(face.y - face.h)), y1 = static_cast<int>(std::ceil(face.y + 2 * face.h));
    for (int y = y0; y < y1; ++y) {
        // Maps the pixel's centre to a mask row: y = 540 in a frame 1080 high gives 128. The clamp
        // matters for rows beyond the frame, whose index is computed but not read.
        const int my = std::clamp(static_cast<int>((y + 0.5f) * 256 / frame_h), 0, 255);
        for (int x = x0; x < x1; ++x) {
            const int mx = std::clamp(static_cast<int>((x + 0.5f) * 256 / frame_w), 0, 255);
            const int m = my * 256 + mx;
            const bool inside = x >= 0 && y >= 0 && x < static_cast<int>(frame_w) && y < static_cast<int>(frame_h);
            for (int r = 0; r < FACE_REGION_COUNT; ++r) {
                // Regions are tested independently, so a pixel where two overlap counts in both.
                if (!in_face_region(face, static_cast<FaceRegion>(r), x + 0.5f, y + 0.5f)) continue;
                if (!inside) {
                    outside[r] += 1;
                    continue;
                }
                out[r].pixels += 1;
                classed[r] += class_mask[m] == 255;
                masked[r] += mask[m] >= 128;
            }
        }
    }
    for (int r = 0; r < FACE_REGION_COUNT; ++r) {
        // 40 pixels inside and 60 outside is not measured; 50 and 50 is. Requiring a pixel inside
        // also rules out a division by zero below.
        out[r].measured = out[r].pixels > 0 && out[r].pixels >= outside[r];
        if (!out[r].measured) continue;
        out[r].classed = static_cast<float>(classed[r]) / out[r].pixels;
        out[r].masked = static_cast<float>(masked[r]) / out[r].pixels;
    }
    return out;
}

float cheek_luminance(const FaceDetection& face, const uint8_t* rgba, uint32_t frame_w, uint32_t frame_h) {
    std::vector<float> values;
    // Only the part of the face box inside the frame is walked, which keeps the pixel reads within
    // the picture.
    const int x0 = std::max(0, static_cast<int>(face.x)), x1 = std::min<int>(frame_w, face.x + face.w);
    const int y0 = std::max(0, static_cast<int>(face.y)), y1 = std::min<int>(frame_h, face.y + face.h);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (!in_face_region(face, FaceRegion::RightCheek, x + 0.5f, y + 0.5f) &&
                !in_face_region(face, FaceRegion::LeftCheek, x + 0.5f, y + 0.5f)) {
                continue;
            }
            const uint8_t* p = rgba + (static_cast<size_t>(y) * frame_w + x) * 4;
            values.push_back(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]);
        }
    }
    // No cheek pixel in view gives 0, and the median below needs at least one value.
    if (values.empty()) return 0.0f;
    // Only the middle element has to be in its sorted place. For an even count this is the upper
    // middle one: 10, 20, 30, 40 gives 30.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace lumora::testing
