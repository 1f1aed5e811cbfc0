// Face decoding and overlap suppression on hand-made model outputs.
#include "mask/face_detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumora {
namespace {

// One level's outputs, all anchors empty (score 0) unless set.
struct Level {
    explicit Level(int grid) : grid(grid), cls(grid * grid, 0.0f), obj(grid * grid, 0.0f),
                               bbox(grid * grid * 4, 0.0f), kps(grid * grid * 10, 0.0f) {}
    void set(int row, int column, float cls_value, float obj_value, std::vector<float> box = {0, 0, 0, 0}) {
        const int i = row * grid + column;
        cls[i] = cls_value;
        obj[i] = obj_value;
        for (int k = 0; k < 4; ++k) bbox[4 * i + k] = box[k];
        for (int k = 0; k < 10; ++k) kps[10 * i + k] = 0.1f * static_cast<float>(k);
    }
    std::vector<FaceDetection> decode(int stride, float scale = 1.0f) const {
        std::vector<FaceDetection> faces;
        decode_face_level(cls.data(), obj.data(), bbox.data(), kps.data(), stride, grid, grid, scale, &faces);
        return faces;
    }
    int grid;
    std::vector<float> cls, obj, bbox, kps;
};

// Covers both sides of the threshold: a score of exactly 0.6 is rejected because the comparison is
// strict, and a negative product must count as 0 rather than become NaN.
TEST(DecodeFaceLevel, KeepsOnlyScoresAboveTheThreshold) {
    const struct {
        const char* name;
        float cls, obj;
        bool kept;
    } cases[] = {
        {"score exactly 0.6", 0.6f, 0.6f, false},  // sqrt(0.36) = 0.6 in float
        {"cls*obj 0.3601", 0.3601f, 1.0f, true},
        {"negative product", -0.9f, 0.9f, false},
        {"zero", 0.0f, 0.0f, false},
        {"confident", 0.95f, 0.99f, true},
    };
    for (const auto& c : cases) {
        // A new level for each case, so no anchor set by an earlier case can add a face.
        Level level(80);
        level.set(5, 7, c.cls, c.obj);
        const auto faces = level.decode(8);
        EXPECT_EQ(faces.size(), c.kept ? 1u : 0u) << c.name;
        // EXPECT_EQ does not stop the test, so the emptiness check keeps faces[0] from being read
        // when the face is missing.
        if (c.kept && !faces.empty()) {
            EXPECT_FLOAT_EQ(faces[0].score, std::sqrt(c.cls * c.obj)) << c.name;
        }
    }
}

// With stride 8 the centre is (3.5 * 8, 2.5 * 8) = (28, 20); a log size of 0 gives an 8 x 8 box,
// so its corner is (24, 16).
TEST(DecodeFaceLevel, PlacesBoxAndLandmarksOnTheAnchorGrid) {
    Level level(80);
    level.set(2, 3, 0.9f, 0.9f, {0.5f, 0.5f, 0.0f, 0.0f});
    auto faces = level.decode(8);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_FLOAT_EQ(faces[0].x, 24.0f);
    EXPECT_FLOAT_EQ(faces[0].y, 16.0f);
    EXPECT_FLOAT_EQ(faces[0].w, 8.0f);
    EXPECT_FLOAT_EQ(faces[0].h, 8.0f);
    // Landmark j: ((column + kps[2j]) * 8, (row + kps[2j + 1]) * 8), kps[k] = 0.1 k.
    EXPECT_FLOAT_EQ(faces[0].landmarks[0], 3.0f * 8.0f);
    EXPECT_FLOAT_EQ(faces[0].landmarks[1], 2.1f * 8.0f);
    EXPECT_FLOAT_EQ(faces[0].landmarks[8], 3.8f * 8.0f);
    EXPECT_FLOAT_EQ(faces[0].landmarks[9], 2.9f * 8.0f);

    // A wider box and the coordinate scale of a 1280-wide frame (1 / 0.5): every value doubles.
    Level scaled(40);
    // A cell is 16 * 2 = 32 frame pixels here, and exp(log 2) = 2 makes the box two cells wide,
    // 64, but one cell high.
    scaled.set(2, 3, 0.9f, 0.9f, {0.5f, 0.5f, std::log(2.0f), 0.0f});
    faces = scaled.decode(16, 2.0f);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_FLOAT_EQ(faces[0].w, 64.0f);
    EXPECT_FLOAT_EQ(faces[0].h, 32.0f);
    EXPECT_FLOAT_EQ(faces[0].x, 3.5f * 32.0f - 32.0f);
    EXPECT_FLOAT_EQ(faces[0].y, 2.5f * 32.0f - 16.0f);
}

// The anchors of an input that is wider than high (640 x 384 at stride 8: 80 columns, 48 rows) are
// numbered row by row over the columns: anchor 2 * 80 + 3 is at row 2, column 3, and the last one at
// row 47, column 79.
TEST(DecodeFaceLevel, NumbersTheAnchorsOfAWideInputRowByRowOverItsColumns) {
    const int columns = 80, rows = 48;
    std::vector<float> cls(columns * rows, 0.0f), obj(columns * rows, 0.0f);
    std::vector<float> bbox(columns * rows * 4, 0.0f), kps(columns * rows * 10, 0.0f);
    for (const int i : {2 * columns + 3, columns * rows - 1}) {
        cls[i] = obj[i] = 0.9f;
        bbox[4 * i] = bbox[4 * i + 1] = 0.5f;
    }
    std::vector<FaceDetection> faces;
    decode_face_level(cls.data(), obj.data(), bbox.data(), kps.data(), 8, columns, rows, 1.0f, &faces);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_FLOAT_EQ(faces[0].x, 24.0f);
    EXPECT_FLOAT_EQ(faces[0].y, 16.0f);
    EXPECT_FLOAT_EQ(faces[1].x, 79.0f * 8.0f);
    EXPECT_FLOAT_EQ(faces[1].y, 47.0f * 8.0f);
}

TEST(FaceInputSize, IsTheLetterboxContentRoundedUpTo32) {
    const struct {
        uint32_t frame_width, frame_height;
        int32_t width, height;
    } cases[] = {
        {1280, 720, 640, 384},   // 360 content rows
        {1920, 1080, 640, 384},
        {640, 480, 640, 480},    // 4:3: already a multiple
        {720, 1280, 384, 640},   // portrait: the columns
        {512, 512, 640, 640},
        {1280, 20, 640, 32},     // 10 content rows: one cell of the coarsest stride
        {1282, 722, 640, 384},   // 360.5 rows, rounded as the letterbox pass rounds them: 361 -> 384
        {1280, 768, 640, 384},   // exactly 384
        {1280, 770, 640, 416},   // 385
        {0, 720, 640, 640},      // no size: the whole square
    };
    for (const auto& c : cases) {
        const FaceInputSize size = face_input_size(c.frame_width, c.frame_height);
        EXPECT_EQ(size.width, c.width) << c.frame_width << "x" << c.frame_height;
        EXPECT_EQ(size.height, c.height) << c.frame_width << "x" << c.frame_height;
    }
}

// The input for part of the square is the top-left pixels as the planes of a smaller tensor, each plane
// right after the other; a buffer reused for another size is cleared by its owner first.
TEST(PrepareFaceInput, ThePartOfTheSquareIsLaidOutAsTheSmallerTensor) {
    std::vector<uint8_t> rgba(640 * 640 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    for (size_t p = 360 * 640; p < 640 * 640; ++p) std::fill_n(&rgba[p * 4], 3, 0);  // letterbox padding
    std::vector<float> input(3 * 640 * 640, -1.0f);
    std::vector<uint8_t> zero_rows;
    for (const FaceInputSize size : {FaceInputSize{640, 384}, FaceInputSize{384, 640}, FaceInputSize{640, 384}}) {
        zero_rows.clear();
        prepare_face_input_again(rgba.data(), input.data(), &zero_rows, size);
        ASSERT_EQ(zero_rows.size(), static_cast<size_t>(size.height));
        const size_t plane = static_cast<size_t>(size.width) * size.height;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const uint8_t* pixel = &rgba[(static_cast<size_t>(y) * 640 + x) * 4];
                const size_t at = static_cast<size_t>(y) * size.width + x;
                ASSERT_EQ(input[at], pixel[2]) << size.width << "x" << size.height << " blue at " << x << ", " << y;
                ASSERT_EQ(input[plane + at], pixel[1]) << size.width << "x" << size.height << " green";
                ASSERT_EQ(input[2 * plane + at], pixel[0]) << size.width << "x" << size.height << " red";
            }
        }
    }
}

// Landmarks stay zero, as suppression reads only the box and the score.
FaceDetection box(float x, float y, float w, float h, float score) {
    FaceDetection face;
    face.x = x;
    face.y = y;
    face.w = w;
    face.h = h;
    face.score = score;
    return face;
}

TEST(SuppressOverlaps, DropsOnlyFacesOverlappingAKeptOneByMoreThanTheThreshold) {
    const struct {
        const char* name;
        std::vector<FaceDetection> faces;
        std::vector<float> kept_scores;
    } cases[] = {
        {"shifted by a third: overlap 0.5", {box(0, 0, 30, 30, 0.7f), box(10, 0, 30, 30, 0.9f)}, {0.9f}},
        {"shifted by two thirds: overlap 0.2", {box(0, 0, 30, 30, 0.7f), box(20, 0, 30, 30, 0.9f)}, {0.9f, 0.7f}},
        {"identical boxes of two levels", {box(5, 5, 40, 40, 0.8f), box(5, 5, 40, 40, 0.8f)}, {0.8f}},
        {"apart", {box(0, 0, 10, 10, 0.65f), box(100, 0, 10, 10, 0.95f), box(0, 100, 10, 10, 0.8f)},
         {0.95f, 0.8f, 0.65f}},
        // C overlaps B (dropped by A) but not A: it stays, because only kept faces suppress.
        {"chain", {box(0, 0, 30, 30, 0.9f), box(10, 0, 30, 30, 0.8f), box(20, 0, 30, 30, 0.7f)}, {0.9f, 0.7f}},
        {"empty", {}, {}},
    };
    // Each case is copied because suppress_overlaps rewrites the list in place and `cases` is
    // const.
    for (auto c : cases) {
        suppress_overlaps(&c.faces, FACE_OVERLAP_THRESHOLD);
        std::vector<float> scores;
        for (const auto& face : c.faces) scores.push_back(face.score);
        // Comparing whole vectors checks the descending order as well as which faces remain.
        EXPECT_EQ(scores, c.kept_scores) << c.name;
    }
    // The intersection is 20 * 30 = 600 and the union 900 + 900 - 600 = 1200.
    EXPECT_FLOAT_EQ(face_overlap(box(0, 0, 30, 30, 0), box(10, 0, 30, 30, 0)), 0.5f);
    // Two empty boxes have a zero union, which must give 0 and not a division by zero.
    EXPECT_FLOAT_EQ(face_overlap(box(0, 0, 0, 0, 0), box(0, 0, 0, 0, 0)), 0.0f);
}

TEST(PrepareFaceInput, WritesBlueGreenRedPlanesOfRawBytes) {
    std::vector<uint8_t> rgba(640 * 640 * 4);
    // i * 7 alone would repeat every 64 pixels; the second term shifts the pattern every 1024
    // pixels, so values taken from a wrong block show up.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    // No byte converts to -1, so a float that was never written fails the comparison.
    std::vector<float> input(3 * 640 * 640, -1.0f);
    prepare_face_input(rgba.data(), input.data());
    for (size_t p = 0; p < 640 * 640; ++p) {
        ASSERT_EQ(input[p], rgba[p * 4 + 2]) << "blue of pixel " << p;
        ASSERT_EQ(input[409600 + p], rgba[p * 4 + 1]) << "green of pixel " << p;
        ASSERT_EQ(input[819200 + p], rgba[p * 4]) << "red of pixel " << p;
    }
}

// One buffer filled again and again, as the mask thread does: whatever the rows held before, every run
// must leave exactly what a fresh fill gives.
TEST(PrepareFaceInput, AReusedBufferHoldsWhatAFreshFillGives) {
    // Builds a picture whose first `picture_rows` rows hold a pattern and whose other rows are
    // black. Alpha is 255 in the black rows too, so the test for black has to ignore it.
    auto picture = [](int picture_rows, uint32_t seed) {
        std::vector<uint8_t> rgba(640 * 640 * 4);
        for (size_t p = 0; p < 640 * 640; ++p) {
            const bool inside = static_cast<int>(p / 640) < picture_rows;
            for (int c = 0; c < 3; ++c) {
                rgba[p * 4 + c] = inside ? static_cast<uint8_t>((p * 31 + c * 7 + seed) % 251) : 0;
            }
            rgba[p * 4 + 3] = 255;
        }
        return rgba;
    };
    std::vector<uint8_t> nearly_black = picture(0, 0);
    nearly_black[(100 * 640 + 639) * 4 + 2] = 1;  // one blue step in the last pixel of row 100
    nearly_black[(101 * 640 + 0) * 4 + 0] = 1;    // one red step in the first pixel of row 101
    nearly_black[(102 * 640 + 320) * 4 + 3] = 0;  // only alpha differs: still black
    // The order matters: rows 360 to 639 go from black to filled and back to black, which
    // exercises setting, clearing and setting their zero flags again.
    const struct {
        const char* name;
        std::vector<uint8_t> rgba;
    } runs[] = {
        {"letterboxed 16:9", picture(360, 1)},
        {"the whole square", picture(640, 2)},
        {"letterboxed again", picture(360, 3)},
        {"black with single steps", nearly_black},
        {"letterboxed 4:3", picture(480, 4)},
    };
    // The buffer and its flags live outside the loop, so each run starts from what the last one
    // left. The -1 fill proves that the first black rows really are written.
    std::vector<float> reused(3 * 640 * 640, -1.0f);
    std::vector<uint8_t> zero_rows;
    for (const auto& run : runs) {
        std::vector<float> fresh(3 * 640 * 640, -1.0f);
        prepare_face_input(run.rgba.data(), fresh.data());
        prepare_face_input_again(run.rgba.data(), reused.data(), &zero_rows);
        ASSERT_EQ(zero_rows.size(), 640u) << run.name;
        for (size_t i = 0; i < fresh.size(); ++i) {
            ASSERT_EQ(reused[i], fresh[i]) << run.name << ": float " << i << " (row " << (i % 409600) / 640 << ")";
        }
    }
}

}  // namespace
}  // namespace lumora
