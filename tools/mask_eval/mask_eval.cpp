// mask_eval - how well the skin mask fits real faces.
//
// Runs face detection, the segmentation and the mask build (the engine's own code and models) on each
// photograph and prints, for every face at least --min-width pixels wide and frontal, the share of its
// cheeks, forehead and chin that the segmentation classes as skin, the share of the same regions that the
// final mask covers, and the share of its hair line, eyebrows and lips classed as skin (regions placed from
// the detector's landmarks: src/engine/mask/testing/face_regions.h). With --out it also writes each
// photograph with its mask over it (green) and the measured regions outlined (skin cyan, non-skin magenta).
//
// With --pixels FILE it writes every measured pixel as a CSV line (photo, face, region, R, G, B) for tuning;
// with --dump DIR each photo's segmentation input and its faces' regions on the 256 x 256 mask grid.
//
// Usage: mask_eval [--seg MODEL.onnx] [--face MODEL.onnx] [--out DIR] [--pixels FILE] [--dump DIR]
//                  [--min-width PIXELS]
//                  [PHOTO|FOLDER...]
//        (default: the set-up's portraits folder and the models in assets/models)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "mask/face_detection.h"
#include "mask/mask_build.h"
#include "mask/mask_models.h"
#include "mask/testing/face_regions.h"
#include "mask/testing/test_pictures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

using namespace lumora;
using lumora::testing::FACE_REGION_COUNT;
using lumora::testing::FaceRegion;
namespace fs = std::filesystem;

namespace {

// One table line per measured face, kept until the end because the summary looks for averages and
// extremes over all photographs. The shares are fractions from 0 to 1 and become percentages only
// when printed.
struct FaceRow {
    std::string photo;
    float width = 0, tone = 0;
    // Indexed by the integer value of FaceRegion. An entry whose measured flag is false has no
    // usable shares and must be skipped.
    std::vector<testing::RegionCoverage> regions;
    // They first serve as running sums in main and become means once divided by the number of skin
    // regions measured.
    float skin_classed = 0, skin_masked = 0;  // mean over the four skin regions
};

// Forgets what the last photograph left in the build state, so that each build is a run's first.
void reset_build_state(MaskModels* models) {
    // One MaskModels serves the whole run, and main reads last_faces and class_mask from it after
    // each build. Clearing them here keeps an earlier photograph's faces and classes from being
    // taken for this one's.
    models->segmentation_counter = 0;
    models->detection_counter = 0;
    models->class_mask.clear();
    models->last_faces.clear();
    models->have_faces = false;
    models->previous_mask.clear();
}

// Works in two passes: the tint fills every output pixel, then the outlines are drawn over it. The
// mask is a 256 x 256 grid of bytes stretched over the whole photograph, while the faces are in
// photo pixels.
void write_overlay(const std::string& path, const testing::Picture& photo, const std::vector<uint8_t>& mask,
                   const std::vector<FaceDetection>& faces) {
    std::vector<uint8_t> rgb(static_cast<size_t>(photo.width) * photo.height * 3);
    // Gives the index of the first region of the wanted kind that holds the pixel's centre, or -1.
    // The index names the region and not the face, so the same region of two touching faces gets
    // one joint outline.
    auto region_at = [&](int x, int y, bool skin) {
        for (const auto& face : faces) {
            for (int r = 0; r < FACE_REGION_COUNT; ++r) {
                const auto region = static_cast<FaceRegion>(r);
                // Skin and non-skin regions are looked up separately, so a brow that overlaps the
                // forehead still gets an outline of its own.
                if (testing::face_region_is_skin(region) == skin &&
                    testing::in_face_region(face, region, x + 0.5f, y + 0.5f)) {
                    return r;
                }
            }
        }
        return -1;
    };
    for (uint32_t y = 0; y < photo.height; ++y) {
        // Takes the mask row under the pixel's centre. In a photo 1024 pixels high, row 0 gives
        // 0.125 and so 0, and row 1023 gives 255.875 and so 255. The limit keeps the index on the
        // grid should the float arithmetic round up to 256.
        const uint32_t my = std::min(255u, static_cast<uint32_t>((y + 0.5f) * 256 / photo.height));
        for (uint32_t x = 0; x < photo.width; ++x) {
            const uint32_t mx = std::min(255u, static_cast<uint32_t>((x + 0.5f) * 256 / photo.width));
            // A full mask value of 255 tints by 0.55, so the photograph stays visible: a grey of
            // 100 becomes about 45 in red and blue and 45 + 140 = 185 in green. A mask value of 0
            // leaves the pixel as it was.
            const float a = mask[my * 256 + mx] / 255.0f * 0.55f;
            const uint8_t* in = &photo.rgba[(static_cast<size_t>(y) * photo.width + x) * 4];
            uint8_t* out = &rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
            out[0] = static_cast<uint8_t>(in[0] * (1 - a));
            out[1] = static_cast<uint8_t>(in[1] * (1 - a) + 255 * a);
            out[2] = static_cast<uint8_t>(in[2] * (1 - a));
        }
    }
    // Region outlines: a region pixel with a 4-neighbour outside that region.
    for (int y = 1; y + 1 < static_cast<int>(photo.height); ++y) {
        // The outermost rows and columns are left out, so that the four neighbours tested below
        // lie inside the photograph. The counters are signed here because region_at takes signed
        // coordinates.
        for (int x = 1; x + 1 < static_cast<int>(photo.width); ++x) {
            // Non-skin comes second, so magenta wins where outlines of both kinds meet on one
            // pixel.
            for (const bool skin : {true, false}) {
                const int r = region_at(x, y, skin);
                if (r < 0) continue;
                if (region_at(x - 1, y, skin) == r && region_at(x + 1, y, skin) == r && region_at(x, y - 1, skin) == r &&
                    region_at(x, y + 1, skin) == r) {
                    continue;
                }
                uint8_t* out = &rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
                out[0] = skin ? 0 : 255;
                out[1] = skin ? 255 : 0;
                out[2] = 255;
            }
        }
    }
    // The last argument is the length of a row in bytes: rgb holds three bytes per pixel with no
    // padding between rows.
    stbi_write_png(path.c_str(), static_cast<int>(photo.width), static_cast<int>(photo.height), 3, rgb.data(),
                   static_cast<int>(photo.width) * 3);
}

// Goes over the whole photograph once per face and tests each pixel's centre against every region.
// A pixel that lies in two regions is written once for each.
void write_pixels(FILE* file, const std::string& face_name, const FaceDetection& face, const testing::Picture& photo) {
    for (uint32_t y = 0; y < photo.height; ++y) {
        for (uint32_t x = 0; x < photo.width; ++x) {
            for (int r = 0; r < FACE_REGION_COUNT; ++r) {
                const auto region = static_cast<FaceRegion>(r);
                if (!testing::in_face_region(face, region, x + 0.5f, y + 0.5f)) continue;
                const uint8_t* p = &photo.rgba[(static_cast<size_t>(y) * photo.width + x) * 4];
                std::fprintf(file, "%s,%d,%s,%d,%d,%d\n", face_name.c_str(), r, testing::face_region_name(region), p[0],
                             p[1], p[2]);
            }
        }
    }
}

// For tuning the segmentation offline: the photo's segmentation input (256 x 256 x RGB bytes) and, per
// face, how many frame pixels of each region fall on every mask pixel (regions x 256 x 256 uint16).
void write_dump(const std::string& dir, const std::string& name, const testing::Picture& seg,
                const std::vector<FaceDetection>& faces, const testing::Picture& photo) {
    // The segmentation input has four bytes per pixel; the fourth is dropped, which leaves 196608
    // bytes with no header.
    std::vector<uint8_t> rgb(256 * 256 * 3);
    for (int p = 0; p < 256 * 256; ++p) {
        for (int k = 0; k < 3; ++k) rgb[p * 3 + k] = seg.rgba[p * 4 + k];
    }
    if (FILE* file = std::fopen((dir + "/" + name + ".rgb").c_str(), "wb")) {
        std::fwrite(rgb.data(), 1, rgb.size(), file);
        std::fclose(file);
    }
    for (size_t f = 0; f < faces.size(); ++f) {
        // One 256 x 256 grid per region, one after the other: region 2, row 10, column 5 is at 2 *
        // 65536 + 10 * 256 + 5 = 133637. In a 2560 x 2560 photo a mask pixel gathers at most 10 x
        // 10 = 100 frame pixels, far below what a uint16 holds.
        std::vector<uint16_t> counts(static_cast<size_t>(FACE_REGION_COUNT) * 256 * 256);
        for (uint32_t y = 0; y < photo.height; ++y) {
            // The same pixel-to-grid rule as in write_overlay, so the dumped counts and the drawn
            // tint refer to the same mask pixels.
            const uint32_t my = std::min(255u, static_cast<uint32_t>((y + 0.5f) * 256 / photo.height));
            for (uint32_t x = 0; x < photo.width; ++x) {
                const uint32_t mx = std::min(255u, static_cast<uint32_t>((x + 0.5f) * 256 / photo.width));
                for (int r = 0; r < FACE_REGION_COUNT; ++r) {
                    if (testing::in_face_region(faces[f], static_cast<FaceRegion>(r), x + 0.5f, y + 0.5f)) {
                        counts[static_cast<size_t>(r) * 65536 + my * 256 + mx] += 1;
                    }
                }
            }
        }
        // Numbered from 1 in the order of the measured faces, so "_2.regions" belongs to the face
        // labelled "#2" in the table. The counts are written in the machine's own byte order.
        if (FILE* file = std::fopen((dir + "/" + name + "_" + std::to_string(f + 1) + ".regions").c_str(), "wb")) {
            std::fwrite(counts.data(), sizeof(uint16_t), counts.size(), file);
            std::fclose(file);
        }
    }
}

// The empty case needs its own answer, as max_element would return the end iterator, which must
// not be read. It occurs when a region was measured on no face.
float most(const std::vector<float>& values) {
    return values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
}

// An empty list gives 0 instead of a division by zero.
float mean(const std::vector<float>& values) {
    float sum = 0;
    for (float v : values) sum += v;
    return values.empty() ? 0.0f : sum / static_cast<float>(values.size());
}

}  // namespace

// A photograph that cannot be read or whose mask build fails is reported and skipped, and the run
// goes on. Models that do not open end it with 1 and wrong options with 2; finding no measurable
// face still returns 0.
int main(int argc, char** argv) {
    std::string seg_path = std::string(LUMORA_MODELS_DIR) + "/selfie_multiclass_256x256.onnx";
    std::string face_path = std::string(LUMORA_MODELS_DIR) + "/face_detection_yunet_2023mar.onnx";
    std::string out_dir, pixels_path, dump_dir;
    float min_width = 100;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option counts only with a value after it. As the last argument it falls through to
        // the next branch, which prints the usage. The value is taken as it stands, even when it
        // begins with "--".
        if ((arg == "--seg" || arg == "--face" || arg == "--out" || arg == "--pixels" || arg == "--dump" ||
             arg == "--min-width") &&
            i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--seg") seg_path = value;
            if (arg == "--face") face_path = value;
            if (arg == "--out") out_dir = value;
            if (arg == "--pixels") pixels_path = value;
            if (arg == "--dump") dump_dir = value;
            if (arg == "--min-width") min_width = std::strtof(value.c_str(), nullptr);
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr,
                         "usage: mask_eval [--seg MODEL] [--face MODEL] [--out DIR] [--pixels FILE] [--dump DIR] "
                         "[--min-width PX] [PHOTO|FOLDER...]\n");
            return 2;
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) inputs.push_back(std::string(testing::test_data_dir()) + "/portraits");

    std::vector<std::string> photos;
    for (const auto& input : inputs) {
        std::error_code error;
        // With an error code, a path that does not exist gives false instead of throwing. It is
        // then taken as a photograph and reported when loading fails.
        if (fs::is_directory(input, error)) {
            std::vector<std::string> found;
            for (const auto& entry : fs::directory_iterator(input)) {
                // Only the folder itself is searched, not its subfolders, and the comparison minds
                // the case, so "a.JPG" is passed over. A file named directly on the command line
                // is not filtered at all.
                const std::string ext = entry.path().extension().string();
                if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") found.push_back(entry.path().string());
            }
            // A directory iterator promises no order; sorting makes the table the same from run to
            // run. Each folder is sorted by itself, so the order of the arguments is kept.
            std::sort(found.begin(), found.end());
            photos.insert(photos.end(), found.begin(), found.end());
        } else {
            photos.push_back(input);
        }
    }
    // Writing a file does not create its folder, so both output folders must exist before the
    // first photograph is done.
    if (!out_dir.empty()) fs::create_directories(out_dir);
    if (!dump_dir.empty()) fs::create_directories(dump_dir);
    // Stays null without --pixels and also when the file cannot be opened; each later use tests it
    // first.
    FILE* pixels = pixels_path.empty() ? nullptr : std::fopen(pixels_path.c_str(), "w");
    if (pixels) std::fprintf(pixels, "photo,face,region,r,g,b\n");

    MaskModels models;
    if (!mask_models_open(&models, seg_path.c_str(), face_path.c_str(), 0)) {
        std::fprintf(stderr, "mask_eval: the models could not be opened (%s, %s)\n", seg_path.c_str(), face_path.c_str());
        return 1;
    }
    std::printf("segmentation: %s\n", seg_path.c_str());
    // The column widths and the order of the regions must be kept in step with the row format
    // further down.
    std::printf("%-22s %4s %5s | %5s %5s %5s %5s | %5s %5s | %5s %5s %5s %5s\n", "photo / face", "px", "tone", "cheekR",
                "cheekL", "fhead", "chin", "skin", "mask", "hair", "browR", "browL", "lips");
    std::vector<FaceRow> rows;
    for (const auto& path : photos) {
        const testing::Picture photo = testing::load_picture_file(path);
        if (photo.rgba.empty()) {
            std::fprintf(stderr, "mask_eval: cannot read %s\n", path.c_str());
            continue;
        }
        const testing::Picture seg = testing::segmentation_input_of(photo);
        const testing::Picture face = testing::face_input_of(photo);
        std::vector<uint8_t> mask(MASK_PIXELS);
        reset_build_state(&models);
        if (!build_mask(&models, seg.rgba.data(), face.rgba.data(), testing::letterbox_scale_of(photo), photo.width,
                        photo.height, mask.data())) {
            std::fprintf(stderr, "mask_eval: the mask build failed on %s\n", path.c_str());
            continue;
        }
        // The file name without folder and extension labels the rows and forms the output names.
        // Photographs of one run therefore need different stems to keep separate output files.
        const std::string name = fs::path(path).stem().string();
        std::vector<FaceDetection> measured;
        // The detections are in photo pixels, as the region tests and the width limit here expect.
        for (const auto& detection : models.last_faces) {
            if (!testing::face_is_measurable(detection, min_width)) continue;
            // Added before the row is built, so its size gives the face's number, counted from 1
            // over measurable faces only.
            measured.push_back(detection);
            FaceRow row;
            row.photo = name + " #" + std::to_string(measured.size());
            row.width = detection.w;
            row.tone = testing::cheek_luminance(detection, photo.rgba.data(), photo.width, photo.height);
            // Compares each region with two results of the same build: class_mask, what the
            // segmentation decided, and mask, the final mask.
            row.regions = testing::measure_face(detection, models.class_mask.data(), mask.data(), photo.width, photo.height);
            // Skin regions the frame cuts off are left out of the face's mean.
            int skin_regions = 0;
            // Relies on the four skin regions being the first values of FaceRegion. With shares of
            // 0.9, 0.8 and 0.7 and the fourth region cut off, the sum of 2.4 is divided by 3 and
            // gives 0.8.
            for (int r = 0; r < 4; ++r) {
                if (!row.regions[r].measured) continue;
                skin_regions += 1;
                row.skin_classed += row.regions[r].classed;
                row.skin_masked += row.regions[r].masked;
            }
            // Without any skin region there is no mean to form, so the face gets no row and no
            // pixel lines. It keeps its number and still appears in the dump and the overlay.
            if (skin_regions == 0) continue;
            row.skin_classed /= skin_regions;
            row.skin_masked /= skin_regions;
            // A share of 0.876 prints as 88. A region that was not measured prints as "-", which
            // keeps it apart from a true 0.
            const auto pct = [&](FaceRegion r) {
                const auto& region = row.regions[static_cast<int>(r)];
                return region.measured ? std::to_string(std::lround(100.0f * region.classed)) : std::string("-");
            };
            // The strings made by pct live until the end of this statement, so the pointers from
            // c_str() stay valid for the call.
            std::printf("%-22s %4.0f %5.0f | %5s  %5s %5s %5s | %5.0f %5.0f | %5s %5s %5s %5s\n", row.photo.c_str(),
                        row.width, row.tone, pct(FaceRegion::RightCheek).c_str(), pct(FaceRegion::LeftCheek).c_str(),
                        pct(FaceRegion::Forehead).c_str(), pct(FaceRegion::Chin).c_str(), 100 * row.skin_classed,
                        100 * row.skin_masked, pct(FaceRegion::HairLine).c_str(), pct(FaceRegion::RightBrow).c_str(),
                        pct(FaceRegion::LeftBrow).c_str(), pct(FaceRegion::Lips).c_str());
            rows.push_back(row);
            if (pixels) write_pixels(pixels, row.photo, detection, photo);
        }
        // Both also run for a photograph with no measured face: the dump then holds the
        // segmentation input alone, and the overlay shows the tint without outlines.
        if (!dump_dir.empty()) write_dump(dump_dir, name, seg, measured, photo);
        if (!out_dir.empty()) write_overlay(out_dir + "/" + name + "_mask.png", photo, mask, measured);
    }
    mask_models_close(&models);
    if (pixels) std::fclose(pixels);
    // Must come before the summary, which starts from rows[0].
    if (rows.empty()) {
        std::printf("no measurable face\n");
        return 0;
    }

    std::vector<float> skin, masked, hair, brows, lips;
    // Pointers into rows are sound here because the list no longer grows. The comparisons below
    // are strict, so the earliest face wins a tie.
    const FaceRow* lightest = &rows[0];
    const FaceRow* darkest = &rows[0];
    const FaceRow* worst = &rows[0];
    for (const auto& row : rows) {
        skin.push_back(row.skin_classed);
        masked.push_back(row.skin_masked);
        // Non-skin regions the frame cuts off are left out too (both brows count as one region).
        const auto add = [&](std::vector<float>& to, std::initializer_list<FaceRegion> regions) {
            float sum = 0;
            int n = 0;
            for (const auto r : regions) {
                if (!row.regions[static_cast<int>(r)].measured) continue;
                sum += row.regions[static_cast<int>(r)].classed;
                n += 1;
            }
            // A face with none of these regions measured adds nothing, since a 0 would pull the
            // average down. Brows of 0.2 and 0.4 add one value of 0.3; if only the first was
            // measured, 0.2 is added.
            if (n > 0) to.push_back(sum / n);
        };
        add(hair, {FaceRegion::HairLine});
        add(brows, {FaceRegion::RightBrow, FaceRegion::LeftBrow});
        add(lips, {FaceRegion::Lips});
        if (row.tone > lightest->tone) lightest = &row;
        if (row.tone < darkest->tone) darkest = &row;
        if (row.skin_classed < worst->skin_classed) worst = &row;
    }
    // Each face weighs the same in these averages, whatever its size or the number of faces in its
    // photograph.
    std::printf("\n%zu faces: skin classed as skin %.0f %% on average, %.0f %% at the least (%s); covered by the mask "
                "%.0f %%\n",
                rows.size(), 100 * mean(skin), 100 * worst->skin_classed, worst->photo.c_str(), 100 * mean(masked));
    // For non-skin a high share is the bad result, so the worst value is the largest one.
    std::printf("non-skin classed as skin on average: hair line %.0f %%, eyebrows %.0f %%, lips %.0f %% (worst %.0f, "
                "%.0f, %.0f)\n",
                100 * mean(hair), 100 * mean(brows), 100 * mean(lips), 100 * most(hair), 100 * most(brows), 100 * most(lips));
    // The gap is given without a sign, as either of the two faces may have the higher share. With
    // a single face both are the same row and the gap is 0.
    std::printf("lightest skin (%s, tone %.0f) %.0f %%, darkest (%s, tone %.0f) %.0f %%: %.0f points apart\n",
                lightest->photo.c_str(), lightest->tone, 100 * lightest->skin_classed, darkest->photo.c_str(),
                darkest->tone, 100 * darkest->skin_classed, 100 * std::fabs(lightest->skin_classed - darkest->skin_classed));
    return 0;
}
