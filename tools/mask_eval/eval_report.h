// eval_report - mask_eval's figures: what one measured face gives, the faces grouped by their measured
// skin tone, and which of the mask's targets a set of faces meets.
//
// A face's figures are shares of its regions (src/engine/mask/testing/face_regions.h) that the final
// mask covers (mask value >= 128). Its skin is the mean of the cheeks, forehead and chin that the frame
// shows; a pair (brows, eyes) is the mean of the measured sides; a region the frame cuts off is left out
// of every mean.
//
// Tone groups: three bands of the face's measured tone (the median BT.601 luminance of its cheeks, 0..255):
// dark below ToneBands::medium_from, medium up to light_from, light from there.
//
// Targets, over all faces: skin covered >= 90 % on average and >= 75 % on every face; on average brows
// <= 10 %, eyes <= 5 %, lips <= 10 %, hair line <= 15 % covered; the skin covered of the dark and the light
// group within 5 points (not judged, and so not met, when either group is empty).
//
// Threads: any. Owns: nothing beyond its values. Fails: never; an empty set gives zero counts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "mask/testing/face_regions.h"

namespace lumora::eval {

struct FaceResult {
    std::string set;   // the folder or sheet set the photograph came from
    std::string name;  // "photo #k"
    float width = 0;   // the detector's box width, frame pixels
    float tone = 0;    // testing::cheek_luminance
    std::vector<testing::RegionCoverage> regions;  // FACE_REGION_COUNT entries
};

// The figures of one face; a figure whose regions are all cut off is measured = false.
struct FaceFigure {
    bool measured = false;
    float value = 0;
};
enum class Figure { Skin, SkinClassed, HairLine, Brows, Eyes, Lips, Count };
inline constexpr int FIGURE_COUNT = static_cast<int>(Figure::Count);
FaceFigure face_figure(const FaceResult& face, Figure figure);

struct ToneBands {
    float medium_from = 120;
    float light_from = 160;
};
enum class ToneGroup { Dark, Medium, Light, Count };
inline constexpr int TONE_GROUP_COUNT = static_cast<int>(ToneGroup::Count);
ToneGroup tone_group(float tone, const ToneBands& bands);
const char* tone_group_name(ToneGroup group);

// Mean, least and most of each figure over a set of faces (faces where it is not measured left out).
struct Aggregate {
    int faces = 0;
    float tone_low = 0, tone_high = 0;
    struct Stat {
        int count = 0;
        float mean = 0, least = 0, most = 0;
        int least_face = -1, most_face = -1;  // indices into the faces given
    } figures[FIGURE_COUNT];
    const Stat& operator[](Figure f) const { return figures[static_cast<int>(f)]; }
};
Aggregate aggregate(const std::vector<FaceResult>& faces, const std::vector<int>& which);
std::vector<int> all_faces(const std::vector<FaceResult>& faces);
std::vector<int> faces_in_group(const std::vector<FaceResult>& faces, ToneGroup group, const ToneBands& bands);

struct Target {
    std::string text;  // e.g. "skin covered on average 47 % >= 90 %"
    bool judged = false;
    bool met = false;
};
std::vector<Target> judge_targets(const std::vector<FaceResult>& faces, const ToneBands& bands);

// The tables: one line a face, one a tone group, and the targets' summary line.
void print_face_header(FILE* out);
void print_face_line(FILE* out, const FaceResult& face, const ToneBands& bands);
void print_groups(FILE* out, const std::vector<FaceResult>& faces, const ToneBands& bands);
void print_targets(FILE* out, const std::vector<FaceResult>& faces, const ToneBands& bands);

}  // namespace lumora::eval
