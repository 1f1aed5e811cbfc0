// The landmark stage's geometry without the network: the crop's sampling and the way back from crop
// pixels to frame pixels, and the filled shapes. (The network itself, on photographs:
// mask_models_unittest.cpp.)
#include "mask/face_landmarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace lumora {
namespace {

// A point of the letterboxed picture lit, found again in the crop and mapped back through the mesh
// must land where it was in the frame, whatever the crop's turn; and the crop is black wherever it
// leaves the letterbox's content, even where the buffer holds something.
TEST(FaceLandmarks, ACropPixelMapsBackToTheFramePointItWasSampledFrom) {
    const struct {
        float angle;
        float dx, dy;  // the lit point from the crop's centre, frame pixels
    } cases[] = {{0.0f, 30, -50}, {0.5f, -60, 20}, {-1.1f, 45, 45}, {3.0f, 0, -70}, {1.5708f, 70, 10}};
    const uint32_t frame_width = 1280, frame_height = 720;
    const float scale = 0.5f;  // 640 / 1280: the content is 640 x 360
    for (const auto& c : cases) {
        std::vector<uint8_t> rgba640(FACE_SIZE * FACE_SIZE * 4, 0);
        // Rows below the content hold stale pixels, which the crop must not see.
        for (size_t i = static_cast<size_t>(360) * FACE_SIZE * 4; i < rgba640.size(); ++i) rgba640[i] = 200;
        const FaceCrop crop{640, 620, 240, c.angle};
        const float fx = crop.cx + c.dx, fy = crop.cy + c.dy;
        const int lx = static_cast<int>(fx * scale), ly = static_cast<int>(fy * scale);
        uint8_t* lit = &rgba640[(static_cast<size_t>(ly) * FACE_SIZE + lx) * 4];
        lit[0] = 255;
        lit[1] = 20;
        std::vector<float> input(LANDMARK_INPUT_FLOATS, -1.0f);
        prepare_landmark_input(rgba640.data(), scale, frame_width, frame_height, crop, input.data());

        int best = 0;
        for (int p = 0; p < LANDMARK_SIZE * LANDMARK_SIZE; ++p) {
            if (input[3 * p] - input[3 * p + 2] > input[3 * best] - input[3 * best + 2]) best = p;
        }
        ASSERT_GT(input[3 * best], 0.1f) << "angle " << c.angle;
        std::vector<float> output(LANDMARK_OUTPUT_FLOATS, 0.0f);
        output[0] = static_cast<float>(best % LANDMARK_SIZE) + 0.5f;
        output[1] = static_cast<float>(best / LANDMARK_SIZE) + 0.5f;
        FaceMesh mesh;
        face_mesh_from_output(output.data(), 0.0f, crop, &mesh);
        // Within a letterbox pixel (2 frame pixels) and a crop pixel (1.25).
        const float lit_x = (static_cast<float>(lx) + 0.5f) / scale, lit_y = (static_cast<float>(ly) + 0.5f) / scale;
        EXPECT_NEAR(mesh.points[0][0], lit_x, 2.5f) << "angle " << c.angle;
        EXPECT_NEAR(mesh.points[0][1], lit_y, 2.5f) << "angle " << c.angle;
        EXPECT_FLOAT_EQ(mesh.presence, 0.5f);

        // The crop reaches below the frame's bottom (720): every input value from there must be black
        // (every one is in [0, 1]).
        for (int p = 0; p < LANDMARK_SIZE * LANDMARK_SIZE; ++p) {
            const float a = (static_cast<float>(p % LANDMARK_SIZE) + 0.5f) / LANDMARK_SIZE * crop.side - crop.side / 2;
            const float b = (static_cast<float>(p / LANDMARK_SIZE) + 0.5f) / LANDMARK_SIZE * crop.side - crop.side / 2;
            const float y = crop.cy + a * std::sin(crop.angle) + b * std::cos(crop.angle);
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(input[3 * p + k], 0.0f);
                ASSERT_LE(input[3 * p + k], 1.0f);
                if (y > 722.0f) {
                    ASSERT_EQ(input[3 * p + k], 0.0f) << "angle " << c.angle << " pixel " << p;
                }
            }
        }
    }
}

// A crop over the content's last row and column, on a picture whose content is one grey and whose
// buffer beyond the content holds white: a sample takes the grey at its taps inside the content and
// nothing from outside, so no value may pass the grey, and well inside the content every value is the
// grey. (A sample whose second tap is the first pixel beyond the content reads white if the edge is
// misjudged by one.)
TEST(FaceLandmarks, SamplesAtTheContentsEdgeTakeNothingFromBeyondIt) {
    const struct {
        const char* name;
        uint32_t frame_width, frame_height;  // content 640 x 360 or 360 x 640 at scale 0.5
        float cx, cy, angle;                 // the crop, frame pixels
    } cases[] = {
        {"16:9, bottom edge", 1280, 720, 640, 700, 0.0f},
        {"16:9, bottom corner, turned", 1280, 720, 1230, 690, 0.3f},
        {"9:16, right edge", 720, 1280, 700, 640, 0.0f},
        {"9:16, right corner, turned", 720, 1280, 690, 1230, -0.7f},
    };
    constexpr uint8_t GREY = 100;
    for (const auto& c : cases) {
        const float scale = 0.5f;
        const int content_w = static_cast<int>(c.frame_width / 2), content_h = static_cast<int>(c.frame_height / 2);
        std::vector<uint8_t> rgba640(FACE_SIZE * FACE_SIZE * 4, 255);
        for (int y = 0; y < content_h; ++y) {
            for (int x = 0; x < content_w; ++x) {
                uint8_t* pixel = &rgba640[(static_cast<size_t>(y) * FACE_SIZE + x) * 4];
                pixel[0] = pixel[1] = pixel[2] = GREY;
            }
        }
        const FaceCrop crop{c.cx, c.cy, 200, c.angle};
        std::vector<float> input(LANDMARK_INPUT_FLOATS, -1.0f);
        prepare_landmark_input(rgba640.data(), scale, c.frame_width, c.frame_height, crop, input.data());
        const float grey = GREY / 255.0f;
        int inside = 0, partial = 0;
        for (int p = 0; p < LANDMARK_SIZE * LANDMARK_SIZE; ++p) {
            const float a = (static_cast<float>(p % LANDMARK_SIZE) + 0.5f) / LANDMARK_SIZE * crop.side - crop.side / 2;
            const float b = (static_cast<float>(p / LANDMARK_SIZE) + 0.5f) / LANDMARK_SIZE * crop.side - crop.side / 2;
            const float qx = (crop.cx + a * std::cos(crop.angle) - b * std::sin(crop.angle)) * scale - 0.5f;
            const float qy = (crop.cy + a * std::sin(crop.angle) + b * std::cos(crop.angle)) * scale - 0.5f;
            const bool well_inside = qx > 0.1f && qy > 0.1f && qx < content_w - 1.1f && qy < content_h - 1.1f;
            for (int k = 0; k < 3; ++k) {
                const float value = input[3 * p + k];
                ASSERT_GE(value, 0.0f) << c.name << " pixel " << p;
                ASSERT_LE(value, grey + 1e-5f) << c.name << " pixel " << p;
                if (well_inside) {
                    ASSERT_NEAR(value, grey, 1e-5f) << c.name << " pixel " << p;
                }
            }
            inside += well_inside;
            partial += input[3 * p] > 0.01f && input[3 * p] < grey - 0.01f;
        }
        // The crop holds both kinds of sample: wholly inside and taken partly from beyond the edge.
        EXPECT_GT(inside, 1000) << c.name;
        EXPECT_GT(partial, 50) << c.name;
    }
}

// The input taken eight pixels at a time and pixel by pixel holds the same floats, bit for bit, on
// crops inside the content, over each of its edges and corners (where taps fall outside it, and the
// buffer beyond holds stale pixels), turned or not, from a crop of a few pixels to one larger than the
// picture, and for a content as wide as the buffer (the last column's right-hand tap lies beyond it).
TEST(FaceLandmarks, EightPixelsAtATimeGiveTheFloatsOfOneAtATime) {
    if (!landmark_input_vectors_for_testing(true)) GTEST_SKIP() << "no vector form on this processor or build";
    const struct {
        const char* name;
        uint32_t frame_width, frame_height;
        float cx, cy, side, angle;  // the crop, frame pixels
    } cases[] = {
        {"16:9, inside", 1280, 720, 640, 300, 300, 0.0f},
        {"16:9, inside, turned", 1280, 720, 600, 360, 420, 0.45f},
        {"16:9, over the bottom edge", 1280, 720, 640, 690, 260, 0.0f},
        {"16:9, over the top-left corner, turned", 1280, 720, 20, 10, 300, -0.8f},
        {"16:9, over the right edge, upside down", 1280, 720, 1270, 400, 200, 3.1f},
        {"9:16, over the right edge", 720, 1280, 700, 640, 250, 0.2f},
        {"1:1, as wide as the buffer", 640, 640, 600, 620, 160, 0.0f},
        {"1:1, as wide as the buffer, turned", 640, 640, 630, 20, 180, 1.2f},
        {"a few pixels", 1920, 1080, 960, 540, 6, 0.3f},
        {"larger than the frame", 1920, 1080, 960, 540, 3000, -0.2f},
        {"outside the frame", 1280, 720, -900, -900, 200, 0.0f},
    };
    std::mt19937 random(11);
    std::vector<uint8_t> rgba640(FACE_SIZE * FACE_SIZE * 4);
    for (uint8_t& byte : rgba640) byte = static_cast<uint8_t>(random());
    std::vector<float> vectors(LANDMARK_INPUT_FLOATS), pixels(LANDMARK_INPUT_FLOATS);
    for (const auto& c : cases) {
        const float scale = std::min(640.0f / static_cast<float>(c.frame_width), 640.0f / static_cast<float>(c.frame_height));
        const FaceCrop crop{c.cx, c.cy, c.side, c.angle};
        std::fill(vectors.begin(), vectors.end(), -1.0f);
        std::fill(pixels.begin(), pixels.end(), -2.0f);
        landmark_input_vectors_for_testing(true);
        prepare_landmark_input(rgba640.data(), scale, c.frame_width, c.frame_height, crop, vectors.data());
        landmark_input_vectors_for_testing(false);
        prepare_landmark_input(rgba640.data(), scale, c.frame_width, c.frame_height, crop, pixels.data());
        landmark_input_vectors_for_testing(true);
        size_t first = 0;
        while (first < pixels.size() && std::memcmp(&pixels[first], &vectors[first], sizeof(float)) == 0) ++first;
        EXPECT_EQ(first, pixels.size()) << c.name << ": first difference at value " << first << " ("
                                        << (first < pixels.size() ? pixels[first] : 0.0f) << " one at a time, "
                                        << (first < pixels.size() ? vectors[first] : 0.0f) << " eight)";
    }
}

TEST(FaceLandmarks, TheCropOfADetectionIsItsBoxGrownAndTurnedByItsEyes) {
    FaceDetection face;
    face.x = 100;
    face.y = 200;
    face.w = 80;
    face.h = 100;
    face.landmarks[0] = 120;  // right eye
    face.landmarks[1] = 240;
    face.landmarks[2] = 160;  // left eye, lower: the head leans to its left
    face.landmarks[3] = 250;
    const FaceCrop crop = face_crop_from_detection(face);
    EXPECT_FLOAT_EQ(crop.cx, 140);
    EXPECT_FLOAT_EQ(crop.cy, 250);
    EXPECT_FLOAT_EQ(crop.side, 150);
    EXPECT_NEAR(crop.angle, std::atan2(10.0f, 40.0f), 1e-6f);
}

// Shapes on a 16 x 9 plane over a 160 x 90 frame (one plane pixel = 10 x 10 frame pixels): the
// concave L is filled only inside, and growing adds the pixels whose centres lie within the distance.
TEST(FaceLandmarks, PolygonsFillThePixelCentresInsideOrWithinTheGrowth) {
    const float l_shape[6][2] = {{10, 10}, {90, 10}, {90, 30}, {30, 30}, {30, 80}, {10, 80}};
    const struct {
        const char* name;
        float grow;
        std::vector<std::pair<int, int>> set, clear;  // plane pixels
    } cases[] = {
        {"not grown", 0, {{1, 1}, {8, 1}, {1, 7}, {2, 2}}, {{3, 3}, {5, 5}, {0, 0}, {9, 1}, {1, 8}}},
        {"grown by 6", 6, {{1, 1}, {0, 1}, {9, 1}, {1, 8}, {3, 3}}, {{4, 4}, {5, 5}, {10, 1}, {12, 7}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> plane(16 * 9, 0);
        fill_polygon(plane.data(), 16, 9, 160, 90, l_shape, 6, c.grow, 7);
        for (const auto& [x, y] : c.set) EXPECT_EQ(plane[y * 16 + x], 7) << c.name << " (" << x << ", " << y << ")";
        for (const auto& [x, y] : c.clear) EXPECT_EQ(plane[y * 16 + x], 0) << c.name << " (" << x << ", " << y << ")";
    }
}

// The judgement of a colour against a face's skin, for every colour of a cube around the skin's own:
// brightness from 0.38 to 1.9 times the skin's and chromaticity within max(0.045, 3 x spread), the
// distance as hypot gives it, also for colours whose distance is the limit itself (the spread is set from
// one such colour).
TEST(FaceLandmarks, SkinJudgementKeepsTheDistanceRuleAtItsEdge) {
    const uint8_t skin[3] = {200, 150, 120};
    const float sum = 470.0f;
    struct Case {
        const char* name;
        uint8_t edge[3];  // a colour whose distance is made the limit (none: a fixed spread)
        float spread;
    };
    const Case cases[] = {{"limit at a colour", {160, 150, 140}, 0}, {"limit at another", {230, 130, 100}, 0},
                          {"least limit", {0, 0, 0}, 0.001f}, {"wide", {0, 0, 0}, 0.03f}};
    for (const Case& c : cases) {
        SkinReference reference;
        reference.valid = true;
        reference.luma = 0.299f * skin[0] + 0.587f * skin[1] + 0.114f * skin[2];
        reference.r = skin[0] / sum;
        reference.g = skin[1] / sum;
        reference.spread = c.spread;
        if (c.edge[0] != 0) {
            const float edge_sum = static_cast<float>(c.edge[0]) + c.edge[1] + c.edge[2];
            const float distance = std::hypot(c.edge[0] / edge_sum - reference.r, c.edge[1] / edge_sum - reference.g);
            reference.spread = distance / 3.0f;
            // 3 x spread must give the distance back exactly, or the colour is not on the edge.
            while (3.0f * reference.spread < distance) reference.spread = std::nextafter(reference.spread, 1.0f);
            ASSERT_GT(distance, 0.045f) << c.name;
            ASSERT_TRUE(is_face_skin(reference, c.edge)) << c.name << ": the colour on the edge is inside";
        }
        int kept = 0, refused = 0;
        for (int r = skin[0] - 40; r <= skin[0] + 40; ++r) {
            for (int g = skin[1] - 40; g <= skin[1] + 40; ++g) {
                for (int b = skin[2] - 40; b <= skin[2] + 40; b += 4) {
                    const uint8_t colour[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
                    const float luma = 0.299f * colour[0] + 0.587f * colour[1] + 0.114f * colour[2];
                    const float ratio = luma / reference.luma;
                    const float colour_sum = static_cast<float>(colour[0]) + colour[1] + colour[2];
                    const float distance =
                        std::hypot(colour[0] / colour_sum - reference.r, colour[1] / colour_sum - reference.g);
                    const bool expected = ratio >= 0.38f && ratio <= 1.9f &&
                                          distance <= std::max(0.045f, 3.0f * reference.spread);
                    ASSERT_EQ(is_face_skin(reference, colour), expected)
                        << c.name << " (" << r << ", " << g << ", " << b << ") at " << distance;
                    (expected ? kept : refused) += 1;
                }
            }
        }
        EXPECT_GT(kept, 0) << c.name;
        EXPECT_GT(refused, 0) << c.name;
    }
}

// Grown polygons against the distance worked out in double: every pixel centre clearly within the
// growth of an edge (or clearly inside) is set, every one clearly beyond it and outside is not; on
// random star-shaped contours like the eyes' and lips', large and small, on a plane finer than the frame.
TEST(FaceLandmarks, GrownPolygonsSetEveryPixelWithinTheGrowthOfAnEdge) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const struct {
        float radius, grow;
        int points;
    } cases[] = {{6, 2.5f, 16}, {30, 4, 20}, {3, 0.7f, 10}, {60, 9, 16}};
    const int w = 200, h = 120;
    const float frame_w = 160, frame_h = 90;
    const float sx = frame_w / w, sy = frame_h / h;
    for (const auto& c : cases) {
        for (int trial = 0; trial < 5; ++trial) {
            std::vector<std::array<float, 2>> contour(static_cast<size_t>(c.points));
            const float cx = 40 + 80 * unit(random), cy = 20 + 50 * unit(random);
            for (int k = 0; k < c.points; ++k) {
                const float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(c.points);
                const float r = c.radius * (0.5f + unit(random));
                contour[static_cast<size_t>(k)] = {cx + r * std::cos(angle), cy + r * std::sin(angle)};
            }
            std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 0);
            fill_polygon(plane.data(), w, h, frame_w, frame_h, reinterpret_cast<const float(*)[2]>(contour.data()),
                         c.points, c.grow, 9);
            int near_edges = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const double px = (x + 0.5) * sx, py = (y + 0.5) * sy;
                    double nearest = 1e30;
                    bool inside = false;
                    for (int i = 0, j = c.points - 1; i < c.points; j = i++) {
                        const double ax = contour[i][0], ay = contour[i][1], bx = contour[j][0], by = contour[j][1];
                        const double dx = bx - ax, dy = by - ay;
                        const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                        nearest = std::min(nearest, std::hypot(ax + t * dx - px, ay + t * dy - py));
                        if ((ay > py) != (by > py) && px < dx * (py - ay) / dy + ax) inside = !inside;
                    }
                    const uint8_t got = plane[static_cast<size_t>(y) * w + x];
                    if (nearest > 1e-3 && inside) {
                        ASSERT_EQ(got, 9) << "inside at (" << x << ", " << y << ")";
                    } else if (nearest < c.grow - 1e-3) {
                        ASSERT_EQ(got, 9) << "within " << nearest << " of an edge at (" << x << ", " << y << ")";
                        near_edges += !inside;
                    } else if (nearest > c.grow + 1e-3 && !inside) {
                        ASSERT_EQ(got, 0) << nearest << " from the edges at (" << x << ", " << y << ")";
                    }
                }
            }
            EXPECT_GT(near_edges, 0) << "radius " << c.radius;
        }
    }
}

}  // namespace
}  // namespace lumora
