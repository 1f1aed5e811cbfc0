// mask_eval - how well the skin mask fits real faces.
//
// Runs face detection, the segmentation and the mask build (the engine's own code and models) on each
// photograph and prints, for every face at least --min-width pixels wide and frontal, the share of its
// cheeks, forehead and chin, its hair line, brows, eyes and lips that the final mask covers, and the share
// of its skin that the segmentation classes as skin ("seg"). The regions are placed from the face
// detector's five landmarks (src/engine/mask/testing/face_regions.h), never from the landmark network, so
// that the figures grade the mask from outside. Then a table per skin-tone group (eval_report.h says how
// the groups are formed) and one line saying which of the mask's targets hold.
//
// Each figure comes twice: for the mask without the landmark network (the ellipse, eye circles and mouth
// ellipse) and for the mask with it (--landmark MODEL.onnx, default assets/models/face_landmark.onnx;
// --landmark none for the first only).
//
// --sheet FOLDER: the photographs of FOLDER (or one photograph) are small ones, shown as a webcam would
// show them: --per-sheet of them (default 3) side by side in one 1280 x 720 picture, each enlarged to fill
// its column (eval_sheet.h). A face is named after the photograph its box's centre falls on.
//
// --out DIR (default out/mask_eval of the source tree) receives each photograph (or sheet) with its mask
// over it (green) and the measured regions outlined (skin cyan, the rest magenta), one folder per mask:
// DIR/without-landmarks, DIR/with-landmarks. --out none writes none.
// --pixels FILE writes every measured pixel as a CSV line (photo, face, region, R, G, B) for tuning;
// --dump DIR each photo's segmentation input and its faces' regions on the 256 x 256 mask grid.
// --builds N builds the mask N times on each photograph (a run's first N frames) and measures the last.
//
// Usage: mask_eval [--seg MODEL.onnx] [--face MODEL.onnx] [--landmark MODEL.onnx|none] [--out DIR|none]
//                  [--pixels FILE] [--dump DIR] [--min-width PIXELS] [--builds N] [--tone-bands DARK,LIGHT]
//                  [--per-sheet N] [--sheet FOLDER]... [PHOTO|FOLDER...]
//        Without photographs: the set-up's portraits folder and, where the shared folder exists, its
//        larger portraits and its ukparliament folder as sheets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "eval_report.h"
#include "eval_sheet.h"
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

// One picture the mask is built on: a photograph, or a sheet of small ones.
struct EvalPicture {
    std::string set;   // the folder's name
    std::string name;  // file stem, or "<folder>_sheetNN"
    testing::Picture picture;
    bool is_sheet = false;
    eval::SheetLayout layout;              // sheets only
    std::vector<std::string> cell_names;  // sheets only: the photographs' stems
};

struct Input {
    std::string path;
    bool sheet = false;
};

std::vector<std::string> photos_of(const std::string& path) {
    std::vector<std::string> found;
    std::error_code error;
    if (!fs::is_directory(path, error)) return {path};
    for (const auto& entry : fs::directory_iterator(path)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".png")) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A folder's name with its parent's ("testdata/portraits", "shared/portraits"): both sets of portraits
// are called portraits.
std::string set_name_of(const std::string& path) {
    std::error_code error;
    fs::path p = fs::weakly_canonical(fs::path(path), error);
    if (error) p = fs::path(path).lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    if (!fs::is_directory(p, error)) p = p.parent_path();
    return (p.parent_path().filename() / p.filename()).string();
}

std::vector<EvalPicture> load_pictures(const std::vector<Input>& inputs, int per_sheet) {
    std::vector<EvalPicture> out;
    for (const Input& input : inputs) {
        const std::string set = set_name_of(input.path);
        std::vector<std::pair<std::string, testing::Picture>> photos;
        for (const std::string& path : photos_of(input.path)) {
            testing::Picture photo = testing::load_picture_file(path);
            if (photo.rgba.empty()) {
                std::fprintf(stderr, "mask_eval: cannot read %s\n", path.c_str());
                continue;
            }
            photos.emplace_back(fs::path(path).stem().string(), std::move(photo));
        }
        if (!input.sheet) {
            for (auto& [name, photo] : photos) out.push_back({set, name, std::move(photo), false, {}, {}});
            continue;
        }
        for (size_t first = 0; first < photos.size(); first += per_sheet) {
            const size_t end = std::min(photos.size(), first + per_sheet);
            std::vector<std::pair<uint32_t, uint32_t>> sizes;
            std::vector<const testing::Picture*> pictures;
            EvalPicture sheet;
            for (size_t i = first; i < end; ++i) {
                sizes.emplace_back(photos[i].second.width, photos[i].second.height);
                pictures.push_back(&photos[i].second);
                sheet.cell_names.push_back(photos[i].first);
            }
            char name[64];
            std::snprintf(name, sizeof name, "%s_sheet%02zu", fs::path(set).filename().c_str(), first / per_sheet + 1);
            sheet.set = set;
            sheet.name = name;
            sheet.is_sheet = true;
            sheet.layout = eval::lay_out_sheet(sizes, per_sheet);
            sheet.picture = eval::compose_sheet(pictures, sheet.layout);
            out.push_back(std::move(sheet));
        }
    }
    return out;
}

// Per frame pixel, the region (index) of the first face holding it, of the skin regions and of the rest;
// -1 outside them.
struct RegionLabels {
    std::vector<int8_t> skin, other;
};
RegionLabels label_regions(const testing::Picture& photo, const std::vector<FaceDetection>& faces) {
    const size_t n = static_cast<size_t>(photo.width) * photo.height;
    RegionLabels labels{std::vector<int8_t>(n, -1), std::vector<int8_t>(n, -1)};
    for (const auto& face : faces) {
        const int x0 = std::max(0, static_cast<int>(face.x - face.w)), x1 = std::min<int>(photo.width, face.x + 2 * face.w);
        const int y0 = std::max(0, static_cast<int>(face.y - face.h)), y1 = std::min<int>(photo.height, face.y + 2 * face.h);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const size_t p = static_cast<size_t>(y) * photo.width + x;
                for (int r = 0; r < FACE_REGION_COUNT; ++r) {
                    const auto region = static_cast<FaceRegion>(r);
                    auto& plane = testing::face_region_is_skin(region) ? labels.skin : labels.other;
                    if (plane[p] < 0 && testing::in_face_region(face, region, x + 0.5f, y + 0.5f)) plane[p] = r;
                }
            }
        }
    }
    return labels;
}

void write_overlay(const std::string& path, const testing::Picture& photo, const std::vector<uint8_t>& mask,
                   const std::vector<FaceDetection>& faces) {
    std::vector<uint8_t> rgb(static_cast<size_t>(photo.width) * photo.height * 3);
    for (uint32_t y = 0; y < photo.height; ++y) {
        const uint32_t my = std::min(255u, static_cast<uint32_t>((y + 0.5f) * 256 / photo.height));
        for (uint32_t x = 0; x < photo.width; ++x) {
            const uint32_t mx = std::min(255u, static_cast<uint32_t>((x + 0.5f) * 256 / photo.width));
            const float a = mask[my * 256 + mx] / 255.0f * 0.55f;
            const uint8_t* in = &photo.rgba[(static_cast<size_t>(y) * photo.width + x) * 4];
            uint8_t* out = &rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
            out[0] = static_cast<uint8_t>(in[0] * (1 - a));
            out[1] = static_cast<uint8_t>(in[1] * (1 - a) + 255 * a);
            out[2] = static_cast<uint8_t>(in[2] * (1 - a));
        }
    }
    // Region outlines: a region pixel with a 4-neighbour outside that region.
    const RegionLabels labels = label_regions(photo, faces);
    const int w = static_cast<int>(photo.width);
    for (int y = 1; y + 1 < static_cast<int>(photo.height); ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            for (const bool skin : {true, false}) {
                const auto& plane = skin ? labels.skin : labels.other;
                const size_t p = static_cast<size_t>(y) * w + x;
                const int r = plane[p];
                if (r < 0) continue;
                if (plane[p - 1] == r && plane[p + 1] == r && plane[p - w] == r && plane[p + w] == r) continue;
                uint8_t* out = &rgb[p * 3];
                out[0] = skin ? 0 : 255;
                out[1] = skin ? 255 : 0;
                out[2] = 255;
            }
        }
    }
    stbi_write_png(path.c_str(), w, static_cast<int>(photo.height), 3, rgb.data(), w * 3);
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

struct Options {
    std::string seg_path = std::string(LUMORA_MODELS_DIR) + "/selfie_multiclass_256x256.onnx";
    std::string face_path = std::string(LUMORA_MODELS_DIR) + "/face_detection_yunet_2023mar.onnx";
    std::string landmark_path = std::string(LUMORA_MODELS_DIR) + "/face_landmark.onnx";
    std::string out_dir = std::string(LUMORA_SOURCE_DIR) + "/out/mask_eval";
    std::string pixels_path, dump_dir;
    float min_width = 100;
    int builds = 1;
    int per_sheet = 3;
    eval::ToneBands bands;
};

// One mask configuration: the models, with or without the landmark network.
struct Pass {
    const char* title;
    const char* folder;
    std::string landmark_path;  // empty: without
};

bool open_models(MaskModels* models, const Options& options, const Pass& pass) {
    if (!mask_models_open(models, options.seg_path.c_str(), options.face_path.c_str(), 0)) {
        std::fprintf(stderr, "mask_eval: the models could not be opened (%s, %s)\n", options.seg_path.c_str(),
                     options.face_path.c_str());
        return false;
    }
    if (!pass.landmark_path.empty() && !mask_models_open_landmarks(models, pass.landmark_path.c_str())) {
        std::fprintf(stderr, "mask_eval: the landmark network could not be opened (%s)\n", pass.landmark_path.c_str());
        mask_models_close(models);
        return false;
    }
    return true;
}

// Measures every picture with one mask configuration and prints its tables; false when the models fail.
bool run_pass(const Options& options, const Pass& pass, const std::vector<EvalPicture>& pictures, bool first_pass,
              FILE* pixels) {
    std::printf("\n=== the mask %s%s ===\n", pass.title,
                pass.landmark_path.empty() ? "" : (" (" + pass.landmark_path + ")").c_str());
    const std::string out_dir = options.out_dir.empty() ? std::string() : options.out_dir + "/" + pass.folder;
    if (!out_dir.empty()) fs::create_directories(out_dir);
    std::vector<eval::FaceResult> faces;
    std::vector<std::string> unmeasured;
    std::string current_set;
    for (const EvalPicture& item : pictures) {
        const testing::Picture& photo = item.picture;
        const testing::Picture seg = testing::segmentation_input_of(photo);
        const testing::Picture face_input = testing::face_input_of(photo);
        std::vector<uint8_t> mask(MASK_PIXELS);
        // Fresh models for every picture: each build sequence is a run's first.
        MaskModels models;
        if (!open_models(&models, options, pass)) return false;
        bool built = true;
        for (int b = 0; b < options.builds && built; ++b) {
            built = build_mask(&models, seg.rgba.data(), face_input.rgba.data(), testing::letterbox_scale_of(photo),
                               photo.width, photo.height, mask.data());
        }
        if (!built) {
            std::fprintf(stderr, "mask_eval: the mask build failed on %s\n", item.name.c_str());
            mask_models_close(&models);
            continue;
        }
        if (item.set != current_set) {
            current_set = item.set;
            std::printf("\n%s\n", current_set.c_str());
            eval::print_face_header(stdout);
        }
        std::vector<FaceDetection> measured;
        std::map<std::string, int> faces_of;  // per photograph (sheet cell)
        for (const auto& detection : models.last_faces) {
            if (!testing::face_is_measurable(detection, options.min_width)) continue;
            std::string photo_name = item.name;
            if (item.is_sheet) {
                const int cell = eval::cell_at(item.layout, detection.x + detection.w / 2, detection.y + detection.h / 2);
                photo_name = cell >= 0 ? item.cell_names[cell] : item.name + " (between photos)";
            }
            eval::FaceResult face;
            face.set = item.set;
            face.name = photo_name + " #" + std::to_string(++faces_of[photo_name]);
            face.width = detection.w;
            face.tone = testing::cheek_luminance(detection, photo.rgba.data(), photo.width, photo.height);
            face.regions = testing::measure_face(detection, models.class_mask.data(), mask.data(), photo.width,
                                                 photo.height);
            if (!eval::face_figure(face, eval::Figure::Skin).measured) continue;
            measured.push_back(detection);
            eval::print_face_line(stdout, face, options.bands);
            if (first_pass && pixels) write_pixels(pixels, face.name, detection, photo);
            faces.push_back(std::move(face));
        }
        if (item.is_sheet) {
            for (const auto& name : item.cell_names) {
                if (!faces_of.count(name)) unmeasured.push_back(item.set + "/" + name);
            }
        } else if (faces_of.empty()) {
            unmeasured.push_back(item.set + "/" + item.name);
        }
        if (first_pass && !options.dump_dir.empty()) write_dump(options.dump_dir, item.name, seg, measured, photo);
        if (!out_dir.empty()) write_overlay(out_dir + "/" + item.name + "_mask.png", photo, mask, measured);
        mask_models_close(&models);
    }
    if (!unmeasured.empty()) {
        std::printf("\nno face measured (none found %.0f px wide or more and frontal) in %zu photographs:", options.min_width,
                    unmeasured.size());
        for (const auto& name : unmeasured) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    if (faces.empty()) {
        std::printf("no measurable face\n");
        return true;
    }

    std::printf("\nper set (mask covered, %%; skin = cheeks, forehead and chin):\n");
    std::vector<std::string> sets;
    for (const auto& face : faces) {
        if (std::find(sets.begin(), sets.end(), face.set) == sets.end()) sets.push_back(face.set);
    }
    for (const auto& set : sets) {
        std::vector<int> which;
        for (size_t i = 0; i < faces.size(); ++i) {
            if (faces[i].set == set) which.push_back(static_cast<int>(i));
        }
        const eval::Aggregate a = eval::aggregate(faces, which);
        const auto mean = [&](eval::Figure f) { return 100.0f * a[f].mean; };
        std::printf("  %-24s %3d faces: skin %3.0f (least %3.0f), hair line %3.0f, brows %3.0f, eyes %3.0f, lips %3.0f; "
                    "seg skin %3.0f\n",
                    set.c_str(), a.faces, mean(eval::Figure::Skin), 100.0f * a[eval::Figure::Skin].least,
                    mean(eval::Figure::HairLine), mean(eval::Figure::Brows), mean(eval::Figure::Eyes),
                    mean(eval::Figure::Lips), mean(eval::Figure::SkinClassed));
    }
    std::printf("\n");
    eval::print_groups(stdout, faces, options.bands);
    std::printf("\n");
    eval::print_targets(stdout, faces, options.bands);
    if (!out_dir.empty()) std::printf("pictures: %s\n", out_dir.c_str());
    return true;
}

void usage() {
    std::fprintf(stderr,
                 "usage: mask_eval [--seg MODEL] [--face MODEL] [--landmark MODEL|none] [--out DIR|none] [--pixels FILE] "
                 "[--dump DIR] [--min-width PX] [--builds N] [--tone-bands DARK,LIGHT] [--per-sheet N] "
                 "[--sheet FOLDER]... [PHOTO|FOLDER...]\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takes_value = arg == "--seg" || arg == "--face" || arg == "--landmark" || arg == "--out" ||
                                 arg == "--pixels" || arg == "--dump" || arg == "--min-width" || arg == "--builds" ||
                                 arg == "--tone-bands" || arg == "--per-sheet" || arg == "--sheet";
        if (takes_value && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--seg") options.seg_path = value;
            if (arg == "--face") options.face_path = value;
            if (arg == "--landmark") options.landmark_path = value == "none" ? std::string() : value;
            if (arg == "--out") options.out_dir = value == "none" ? std::string() : value;
            if (arg == "--pixels") options.pixels_path = value;
            if (arg == "--dump") options.dump_dir = value;
            if (arg == "--min-width") options.min_width = std::strtof(value.c_str(), nullptr);
            if (arg == "--builds") options.builds = std::max(1, std::atoi(value.c_str()));
            if (arg == "--per-sheet") options.per_sheet = std::max(1, std::atoi(value.c_str()));
            if (arg == "--sheet") inputs.push_back({value, true});
            if (arg == "--tone-bands") {
                char* end = nullptr;
                options.bands.medium_from = std::strtof(value.c_str(), &end);
                options.bands.light_from = *end == ',' ? std::strtof(end + 1, nullptr) : options.bands.medium_from;
                if (*end != ',' || options.bands.light_from < options.bands.medium_from) {
                    usage();
                    return 2;
                }
            }
        } else if (arg.rfind("--", 0) == 0) {
            usage();
            return 2;
        } else {
            inputs.push_back({arg, false});
        }
    }
    if (inputs.empty()) {
        inputs.push_back({std::string(testing::test_data_dir()) + "/portraits", false});
        std::error_code error;
        const std::string shared = fs::weakly_canonical(std::string(LUMORA_SHARED_DIR) + "/portraits", error).string();
        if (fs::is_directory(shared, error)) {
            inputs.push_back({shared, false});
            if (fs::is_directory(shared + "/ukparliament", error)) inputs.push_back({shared + "/ukparliament", true});
        }
    }

    const std::vector<EvalPicture> pictures = load_pictures(inputs, options.per_sheet);
    if (!options.dump_dir.empty()) fs::create_directories(options.dump_dir);
    FILE* pixels = options.pixels_path.empty() ? nullptr : std::fopen(options.pixels_path.c_str(), "w");
    if (pixels) std::fprintf(pixels, "photo,face,region,r,g,b\n");

    std::printf("segmentation: %s\nface detection: %s\n", options.seg_path.c_str(), options.face_path.c_str());
    std::printf("photographs:");
    for (const Input& input : inputs) std::printf(" %s%s", input.sheet ? "(sheets) " : "", input.path.c_str());
    std::printf("\nsheets: %d photographs side by side in 1280 x 720, each enlarged to fill its column\n",
                options.per_sheet);
    std::printf("regions from the detector's five landmarks; figures are the share of each region the final mask "
                "covers (value >= 128), %%\n");

    std::vector<Pass> passes = {{"without the landmark network", "without-landmarks", ""}};
    if (!options.landmark_path.empty()) {
        passes.push_back({"with the landmark network", "with-landmarks", options.landmark_path});
    }
    int result = 0;
    for (size_t p = 0; p < passes.size(); ++p) {
        if (!run_pass(options, passes[p], pictures, p == 0, pixels)) result = 1;
    }
    if (pixels) std::fclose(pixels);
    return result;
}
