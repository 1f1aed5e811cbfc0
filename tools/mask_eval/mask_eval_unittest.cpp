// What mask_eval's figures rest on: where the regions of a face lie (the eyes especially), how faces are
// grouped by tone and judged against the targets, and where the sheets put the small photographs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "eval_report.h"
#include "eval_sheet.h"
#include "mask/testing/face_regions.h"

namespace lumora {
namespace {

using testing::FACE_REGION_COUNT;
using testing::FaceRegion;

struct Point {
    float x, y;
};

// A frontal face with eye distance d, its eye line turned by `roll` degrees, the middle of the eyes at
// (cx, cy); points given in the face's own frame (across from its right eye to its left, down to the
// mouth, in eye distances).
struct SyntheticFace {
    float cx, cy, d, roll;
    Point at(float across, float down) const {
        const float a = roll * 3.14159265f / 180.0f;
        const float ux = std::cos(a), uy = std::sin(a);  // across
        return {cx + d * (across * ux - down * uy), cy + d * (across * uy + down * ux)};
    }
    FaceDetection detection() const {
        FaceDetection face;
        const Point points[5] = {at(-0.5f, 0), at(0.5f, 0), at(0, 0.45f), at(-0.4f, 0.95f), at(0.4f, 0.95f)};
        for (int i = 0; i < 5; ++i) {
            face.landmarks[2 * i] = points[i].x;
            face.landmarks[2 * i + 1] = points[i].y;
        }
        face.w = 1.8f * d;
        face.h = 2.2f * d;
        face.x = cx - face.w / 2;
        face.y = cy - 0.9f * d;
        face.score = 0.9f;
        return face;
    }
};

std::vector<FaceRegion> regions_at(const FaceDetection& face, Point p) {
    std::vector<FaceRegion> out;
    for (int r = 0; r < FACE_REGION_COUNT; ++r) {
        if (testing::in_face_region(face, static_cast<FaceRegion>(r), p.x, p.y)) out.push_back(static_cast<FaceRegion>(r));
    }
    return out;
}

TEST(FaceRegions, EachEyeRegionLiesAlongItsOwnEyeBelowItsBrowAndOverlapsNoOtherRegionHoweverTheFaceIsTurned) {
    const SyntheticFace cases[] = {
        {320, 240, 60, 0}, {320, 240, 60, 30}, {320, 240, 60, -30}, {100, 80, 24, 12}, {640, 360, 140, -8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("d " + std::to_string(c.d) + ", roll " + std::to_string(c.roll));
        const FaceDetection face = c.detection();
        const struct {
            FaceRegion eye, brow, other_eye;
            float across;
        } sides[] = {{FaceRegion::RightEye, FaceRegion::RightBrow, FaceRegion::LeftEye, -0.5f},
                     {FaceRegion::LeftEye, FaceRegion::LeftBrow, FaceRegion::RightEye, 0.5f}};
        for (const auto& side : sides) {
            const auto holds = [&](Point p) { return testing::in_face_region(face, side.eye, p.x, p.y); };
            // The eye's opening runs along the (turned) eye line, its lids a little above and below.
            EXPECT_TRUE(holds(c.at(side.across, 0)));
            EXPECT_TRUE(holds(c.at(side.across - 0.15f, 0)));
            EXPECT_TRUE(holds(c.at(side.across + 0.15f, 0)));
            EXPECT_TRUE(holds(c.at(side.across, 0.04f)));
            EXPECT_TRUE(holds(c.at(side.across, -0.04f)));
            // Not the skin around it, nor its brow, nor the other eye.
            EXPECT_FALSE(holds(c.at(side.across, 0.1f)));
            EXPECT_FALSE(holds(c.at(side.across, -0.1f)));
            EXPECT_FALSE(holds(c.at(side.across + 0.25f, 0)));
            EXPECT_FALSE(holds(c.at(side.across - 0.25f, 0)));
            EXPECT_FALSE(testing::in_face_region(face, side.other_eye, c.at(side.across, 0).x, c.at(side.across, 0).y));
            const Point brow = c.at(side.across, -0.25f);
            EXPECT_TRUE(testing::in_face_region(face, side.brow, brow.x, brow.y));
            EXPECT_FALSE(holds(brow));
        }
        // No point of the face belongs to two regions: a figure counts each pixel once.
        int overlaps = 0, eye_points = 0;
        for (float down = -1.5f; down <= 1.6f; down += 0.02f) {
            for (float across = -1.2f; across <= 1.2f; across += 0.02f) {
                const auto found = regions_at(face, c.at(across, down));
                overlaps += found.size() > 1;
                for (const auto r : found) eye_points += r == FaceRegion::RightEye || r == FaceRegion::LeftEye;
            }
        }
        EXPECT_EQ(overlaps, 0);
        // Both ellipses, 0.18 x 0.06 eye distances: 2 * pi * 0.0108 / 0.02^2 = 170 grid points.
        EXPECT_NEAR(eye_points, 170, 12);
    }
}

// Region coverages of a face whose every region the mask covers by `masked` (-1: cut off by the frame).
eval::FaceResult face_with(std::string name, float tone, std::vector<float> masked) {
    eval::FaceResult face;
    face.set = "set";
    face.name = std::move(name);
    face.width = 150;
    face.tone = tone;
    face.regions.resize(FACE_REGION_COUNT);
    for (int r = 0; r < FACE_REGION_COUNT; ++r) {
        auto& region = face.regions[r];
        region.pixels = 100;
        region.measured = masked[r] >= 0;
        region.masked = region.measured ? masked[r] : 0;
        region.classed = region.measured ? 1.0f - masked[r] * 0.5f : 0;
    }
    return face;
}

//                                 cheekR cheekL fhead chin  hair browR browL lips  eyeR  eyeL
const std::vector<float> GOOD = {0.96f, 0.94f, 0.92f, 0.98f, 0.10f, 0.06f, 0.04f, 0.05f, 0.02f, 0.0f};

TEST(EvalReport, ToneGroupsTakeTheirOwnFacesAndTheirMeansLeaveOutWhatTheFrameCutsOff) {
    const eval::ToneBands bands{110, 150};
    auto cut_forehead = GOOD;
    cut_forehead[static_cast<int>(FaceRegion::Forehead)] = -1;
    cut_forehead[static_cast<int>(FaceRegion::RightEye)] = -1;
    auto weak = GOOD;
    for (int r = 0; r < 4; ++r) weak[r] = 0.5f;
    const std::vector<eval::FaceResult> faces = {
        face_with("dark a", 64, weak),            // skin 0.5
        face_with("medium", 110, GOOD),           // on the medium band's lower edge
        face_with("dark b", 109.9f, cut_forehead),  // skin (0.96 + 0.94 + 0.98) / 3, eyes from the left only
        face_with("light", 150, GOOD),            // on the light band's lower edge
    };
    const auto dark = eval::faces_in_group(faces, eval::ToneGroup::Dark, bands);
    ASSERT_EQ(dark, (std::vector<int>{0, 2}));
    EXPECT_EQ(eval::faces_in_group(faces, eval::ToneGroup::Medium, bands), std::vector<int>{1});
    EXPECT_EQ(eval::faces_in_group(faces, eval::ToneGroup::Light, bands), std::vector<int>{3});

    const eval::Aggregate a = eval::aggregate(faces, dark);
    EXPECT_EQ(a.faces, 2);
    EXPECT_FLOAT_EQ(a.tone_low, 64);
    EXPECT_FLOAT_EQ(a.tone_high, 109.9f);
    EXPECT_NEAR(a[eval::Figure::Skin].mean, (0.5f + (0.96f + 0.94f + 0.98f) / 3) / 2, 1e-5);
    EXPECT_NEAR(a[eval::Figure::Skin].least, 0.5f, 1e-6);
    EXPECT_EQ(a[eval::Figure::Skin].least_face, 0);
    EXPECT_NEAR(a[eval::Figure::Eyes].mean, (0.01f + 0.0f) / 2, 1e-6);
    EXPECT_NEAR(a[eval::Figure::Brows].mean, 0.05f, 1e-6);
    EXPECT_NEAR(a[eval::Figure::SkinClassed].mean, 1.0f - 0.5f * a[eval::Figure::Skin].mean, 1e-5);

    // A face whose skin regions the frame all cuts off has no skin figure and takes no part in its mean.
    auto none = GOOD;
    for (int r = 0; r < 4; ++r) none[r] = -1;
    const auto b = eval::aggregate({face_with("cut", 90, none), face_with("whole", 90, GOOD)}, {0, 1});
    EXPECT_EQ(b[eval::Figure::Skin].count, 1);
    EXPECT_NEAR(b[eval::Figure::Skin].mean, 0.95f, 1e-5);
    EXPECT_EQ(b[eval::Figure::HairLine].count, 2);
}

TEST(EvalReport, EachTargetFailsOnItsOwnFaultAndOnlyThen) {
    // Twelve faces from dark to light, meeting every target; each case spoils one thing.
    const auto good_set = [] {
        std::vector<eval::FaceResult> faces;
        for (int i = 0; i < 12; ++i) faces.push_back(face_with("face " + std::to_string(i), 70.0f + 12 * i, GOOD));
        return faces;
    };
    const auto set_region = [](eval::FaceResult& face, FaceRegion r, float v) {
        face.regions[static_cast<int>(r)].masked = v;
    };
    enum { SKIN_MEAN, SKIN_LEAST, BROWS, EYES, LIPS, HAIR, GROUPS, NONE };
    const struct {
        const char* fault;
        std::function<void(std::vector<eval::FaceResult>&)> spoil;
        int fails;  // the one target expected to fail
    } cases[] = {
        {"nothing", [](auto&) {}, NONE},
        {"one face at 76 % skin", [&](auto& f) { for (int r = 0; r < 4; ++r) set_region(f[5], FaceRegion(r), 0.76f); },
         NONE},
        {"one face at 70 % skin",
         [&](auto& f) { for (int r = 0; r < 4; ++r) set_region(f[5], FaceRegion(r), 0.70f); }, SKIN_LEAST},
        {"every forehead at 60 %", [&](auto& f) { for (auto& face : f) set_region(face, FaceRegion::Forehead, 0.6f); },
         SKIN_MEAN},
        {"brows at 12 %", [&](auto& f) {
             for (auto& face : f) set_region(face, FaceRegion::RightBrow, 0.19f);
         }, BROWS},
        {"one eye at 12 %", [&](auto& f) { for (auto& face : f) set_region(face, FaceRegion::LeftEye, 0.12f); }, EYES},
        {"lips at 11 %", [&](auto& f) { for (auto& face : f) set_region(face, FaceRegion::Lips, 0.11f); }, LIPS},
        {"hair line at 16 %", [&](auto& f) { for (auto& face : f) set_region(face, FaceRegion::HairLine, 0.16f); }, HAIR},
        {"dark faces 8 points below the light",
         [&](auto& f) { for (int i = 0; i < 4; ++i) for (int r = 0; r < 4; ++r) set_region(f[i], FaceRegion(r), 0.87f); },
         GROUPS},
        {"no dark face", [](auto& f) { f.erase(f.begin(), f.begin() + 4); }, GROUPS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto faces = good_set();
        c.spoil(faces);
        const auto targets = eval::judge_targets(faces, {110, 150});
        ASSERT_EQ(targets.size(), 7u);
        for (int t = 0; t < 7; ++t) EXPECT_EQ(targets[t].met, t != c.fails) << targets[t].text;
    }
    // No faces: nothing is judged, so nothing is met.
    for (const auto& target : eval::judge_targets({}, {110, 150})) EXPECT_FALSE(target.met) << target.text;
}

TEST(EvalSheet, PhotographsFillTheirOwnColumnKeepTheirShapeAndNeverOverlap) {
    const struct {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        int columns;
    } cases[] = {
        {{{120, 160}, {120, 160}, {120, 160}}, 3},  // portraits: the height limits
        {{{120, 160}}, 3},                          // the last sheet of a folder
        {{{120, 160}, {120, 160}}, 2},
        {{{400, 100}, {90, 160}, {120, 160}, {120, 160}}, 3},  // a wide one: its column's width limits; one too many
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sizes.size()) + " photographs in " + std::to_string(c.columns) + " columns");
        const eval::SheetLayout layout = eval::lay_out_sheet(c.sizes, c.columns);
        ASSERT_EQ(layout.cells.size(), c.sizes.size());
        const int column_width = 1280 / c.columns;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const auto& cell = layout.cells[i];
            if (static_cast<int>(i) >= c.columns) {
                EXPECT_EQ(cell.width, 0);
                continue;
            }
            const auto [w, h] = c.sizes[i];
            const int column_x = static_cast<int>(i) * column_width;
            EXPECT_GE(cell.x, column_x);
            EXPECT_LE(cell.x + cell.width, column_x + column_width);
            EXPECT_GE(cell.y, 0);
            EXPECT_LE(cell.y + cell.height, 720);
            EXPECT_LE(std::abs((cell.x - column_x) - (column_x + column_width - cell.x - cell.width)), 1);  // centred
            EXPECT_LE(std::abs(cell.y - (720 - cell.y - cell.height)), 1);
            EXPECT_LE(std::abs(static_cast<double>(cell.width) * h / w - cell.height), 1.0);  // shape kept
            EXPECT_TRUE(cell.width == column_width || cell.height == 720);  // as large as the column allows
            for (size_t j = 0; j < i; ++j) {
                const auto& other = layout.cells[j];
                EXPECT_TRUE(cell.x >= other.x + other.width || other.x >= cell.x + cell.width) << i << " and " << j;
            }
        }
    }
    // The portraits' faces, about 47 of their 120 pixels wide, come out at webcam size.
    const auto cell = eval::lay_out_sheet({{120, 160}}, 3).cells[0];
    EXPECT_GT(47.0 * cell.width / 120, 150.0);
}

TEST(EvalSheet, EachPhotographAppearsUnmirroredInItsCellAndPointsThereMapBackToIt) {
    // Photograph i: a colour of its own, its left half half as bright as its right; a white top row.
    std::vector<testing::Picture> photos;
    for (int i = 0; i < 3; ++i) {
        testing::Picture p{std::vector<uint8_t>(40 * 60 * 4), 40, 60};
        for (uint32_t y = 0; y < 60; ++y) {
            for (uint32_t x = 0; x < 40; ++x) {
                uint8_t* px = &p.rgba[(y * 40 + x) * 4];
                const uint8_t level = x < 20 ? 100 : 200;
                px[0] = i == 0 ? level : 0;
                px[1] = i == 1 ? level : 0;
                px[2] = i == 2 ? level : 0;
                if (y == 0) px[0] = px[1] = px[2] = 255;
                px[3] = 255;
            }
        }
        photos.push_back(std::move(p));
    }
    const eval::SheetLayout layout = eval::lay_out_sheet({{40, 60}, {40, 60}, {40, 60}}, 3);
    const testing::Picture sheet = eval::compose_sheet({&photos[0], &photos[1], &photos[2]}, layout);
    ASSERT_EQ(sheet.width, 1280u);
    ASSERT_EQ(sheet.height, 720u);
    const auto pixel = [&](int x, int y) { return &sheet.rgba[(static_cast<size_t>(y) * 1280 + x) * 4]; };
    for (int i = 0; i < 3; ++i) {
        const auto& c = layout.cells[i];
        const int left = c.x + c.width / 4, right = c.x + 3 * c.width / 4, middle = c.y + c.height / 2;
        EXPECT_EQ(pixel(left, middle)[i], 100) << i;
        EXPECT_EQ(pixel(right, middle)[i], 200) << i;
        EXPECT_EQ(pixel(left, middle)[(i + 1) % 3], 0) << i;
        EXPECT_EQ(pixel(left, c.y)[(i + 1) % 3], 255) << i;  // the top row at the top
        EXPECT_EQ(pixel(left, c.y + c.height - 1)[(i + 1) % 3], 0) << i;
        EXPECT_EQ(eval::cell_at(layout, left, middle), i);
        EXPECT_EQ(eval::cell_at(layout, c.x + c.width - 0.5f, c.y + 0.5f), i);
        EXPECT_EQ(eval::cell_at(layout, left, c.y - 0.5f), -1);  // the bands above and below
        EXPECT_EQ(eval::cell_at(layout, left, c.y + c.height + 0.5f), -1);
        EXPECT_EQ(pixel(left, c.y - 1)[i], 128);
        EXPECT_EQ(pixel(left, c.y + c.height)[i], 128);
    }
    EXPECT_EQ(eval::cell_at(layout, 1279.5f, 360), -1);  // the rest of the sheet beyond the last column
    EXPECT_EQ(pixel(1279, 360)[3], 255);
}

}  // namespace
}  // namespace lumora
