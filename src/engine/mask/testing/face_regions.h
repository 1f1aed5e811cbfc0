// Face regions placed from the face detector's five landmarks, and how much of each a mask covers: the
// skin regions (both cheeks, the forehead, the chin) that the mask should cover, and the non-skin regions
// (the hair line, the eyebrows, the eyes, the lips) that the mask should leave out. Used by the mask's
// coverage tests and by tools/mask_eval. They come from the detector's landmarks alone, so that they
// grade whatever draws the mask (a landmark network included) from outside it. Test-only.
//
// Geometry, with d the distance between the eyes, "across" the unit vector from the right eye (landmark
// 0) to the left eye (landmark 1) and "down" the unit vector perpendicular to it towards the mouth:
//   cheek      a circle of radius 0.13 d, 60 % of the way from an eye to its mouth corner, 0.12 d outwards
//   forehead   an ellipse 0.3 d across and 0.1 d down, 0.6 d above the middle of the eyes
//   chin       a circle of radius 0.1 d, 0.4 d below the middle of the mouth corners
//   eyebrow    an ellipse 0.2 d across and 0.05 d down, 0.25 d above each eye
//   eye        an ellipse 0.18 d across and 0.06 d down on each eye landmark (the opening, lids and
//              lashes; the eye's corners lie about 0.24 d out, left out so that no skin is counted)
//   lips       an ellipse 0.3 x the mouth width across and 0.07 d down, on the middle of the mouth corners
//   hair line  the part of the mask's face ellipse more than 1.05 d above the eye line, or beside the
//              temples (from 0.9 d above to 0.1 d below the eye line and more than 0.95 d across from
//              the middle of the eyes)
#pragma once

#include <cstdint>
#include <vector>

#include "mask/face_detection.h"

namespace lumora::testing {

// The skin regions come first (face_region_is_skin); new regions go before Count.
enum class FaceRegion {
    RightCheek,
    LeftCheek,
    Forehead,
    Chin,
    HairLine,
    RightBrow,
    LeftBrow,
    Lips,
    RightEye,
    LeftEye,
    Count
};
inline constexpr int FACE_REGION_COUNT = static_cast<int>(FaceRegion::Count);
const char* face_region_name(FaceRegion region);
bool face_region_is_skin(FaceRegion region);

// Whether frame point (x, y) lies in a region of a face (frame pixels).
bool in_face_region(const FaceDetection& face, FaceRegion region, float x, float y);

// A face large and frontal enough to be measured: box at least min_width pixels wide, the nose tip
// between 20 % and 80 % of the way from one eye to the other (along the eye line).
bool face_is_measurable(const FaceDetection& face, float min_width);

struct RegionCoverage {
    int pixels = 0;        // frame pixels of the region inside the frame
    bool measured = false; // at least half of the region lies inside the frame (else the shares are 0)
    float classed = 0.0f;  // share of them whose segmentation class is skin
    float masked = 0.0f;   // share of them whose mask value is at least 128
};

// Coverage of every region of one face. class_mask and mask are 256 x 256 over the whole frame
// (frame_w x frame_h), sampled at the mask pixel under each frame pixel. A region that lies mostly
// outside the frame (a forehead cut off by the top edge) is not measured: what the picture does not
// show cannot be classed.
std::vector<RegionCoverage> measure_face(const FaceDetection& face, const uint8_t* class_mask, const uint8_t* mask,
                                         uint32_t frame_w, uint32_t frame_h);

// The median luminance (BT.601, 0..255) of the frame inside both cheek regions: the face's skin tone.
float cheek_luminance(const FaceDetection& face, const uint8_t* rgba, uint32_t frame_w, uint32_t frame_h);

}  // namespace lumora::testing
