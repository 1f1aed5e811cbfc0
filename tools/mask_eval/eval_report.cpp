/*
 * Reduces the measured regions of each face to six figures, gathers those figures over chosen
 * faces, and judges and prints the results. All of it rests on face_figure: aggregate calls it for
 * the face indices it is given, and judge_targets and print_groups call aggregate with index lists
 * from all_faces or faces_in_group. A missing measurement is carried as a flag or a zero count,
 * which keeps it distinct from a share of 0. Shares stay fractions of 1 until they are formatted
 * as percentages.
 */
#include "eval_report.h"

#include <cmath>
#include <initializer_list>

namespace lumora::eval {
namespace {

using testing::FaceRegion;

// Every measured region weighs the same, whatever its area. Cheeks of 0.9 and 0.8, a forehead of
// 0.7 and an unmeasured chin give 2.4 / 3 = 0.8, not 2.4 / 4. face.regions is indexed by the
// enumerator's value without a bounds check, so it needs an entry for each region asked for.
FaceFigure mean_of(const FaceResult& face, std::initializer_list<FaceRegion> regions, bool classed) {
    FaceFigure figure;
    int n = 0;
    for (const FaceRegion r : regions) {
        const auto& region = face.regions[static_cast<int>(r)];
        if (!region.measured) continue;
        figure.value += classed ? region.classed : region.masked;
        n += 1;
    }
    figure.measured = n > 0;
    if (n > 0) figure.value /= static_cast<float>(n);
    return figure;
}

// Shared by Skin and SkinClassed, so that the mask's share and the segmentation's are averaged
// over the same regions.
constexpr std::initializer_list<FaceRegion> SKIN = {FaceRegion::RightCheek, FaceRegion::LeftCheek,
                                                    FaceRegion::Forehead, FaceRegion::Chin};

std::string percent(float share) { return std::to_string(std::lround(100.0f * share)); }

// The targets' figures with a decimal, so that 74.6 % does not read as a met 75 %.
std::string percent1(float share) {
    // A share of 1 gives "100.0", six bytes with the terminator; snprintf cuts off whatever would
    // not fit.
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 100.0f * share);
    return text;
}

// The dash keeps an unmeasured region from reading as 0 % covered.
std::string region_cell(const FaceResult& face, FaceRegion r) {
    const auto& region = face.regions[static_cast<int>(r)];
    return region.measured ? percent(region.masked) : std::string("-");
}

}  // namespace

FaceFigure face_figure(const FaceResult& face, Figure figure) {
    switch (figure) {
        case Figure::Skin: return mean_of(face, SKIN, false);
        case Figure::SkinClassed: return mean_of(face, SKIN, true);
        case Figure::HairLine: return mean_of(face, {FaceRegion::HairLine}, false);
        case Figure::Brows: return mean_of(face, {FaceRegion::RightBrow, FaceRegion::LeftBrow}, false);
        case Figure::Eyes: return mean_of(face, {FaceRegion::RightEye, FaceRegion::LeftEye}, false);
        case Figure::Lips: return mean_of(face, {FaceRegion::Lips}, false);
        // Count is only the bound for loops over the figures; it leaves the switch and yields an
        // unmeasured figure.
        case Figure::Count: break;
    }
    return {};
}

// Each lower bound belongs to its band: with 120 and 160, a tone of 119.9 is Dark, 120 is Medium
// and 160 is Light. The tests run upwards, so medium_from must not exceed light_from, or no tone
// could be Medium.
ToneGroup tone_group(float tone, const ToneBands& bands) {
    if (tone < bands.medium_from) return ToneGroup::Dark;
    if (tone < bands.light_from) return ToneGroup::Medium;
    return ToneGroup::Light;
}

const char* tone_group_name(ToneGroup group) {
    // Must stay in the order of ToneGroup; Count has no name here and must not be passed.
    static const char* const names[] = {"dark", "medium", "light"};
    return names[static_cast<int>(group)];
}

std::vector<int> all_faces(const std::vector<FaceResult>& faces) {
    std::vector<int> out;
    for (size_t i = 0; i < faces.size(); ++i) out.push_back(static_cast<int>(i));
    return out;
}

std::vector<int> faces_in_group(const std::vector<FaceResult>& faces, ToneGroup group, const ToneBands& bands) {
    std::vector<int> out;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (tone_group(faces[i].tone, bands) == group) out.push_back(static_cast<int>(i));
    }
    return out;
}

// The entries of `which` must be valid indices into `faces`, and a repeated one counts twice.
// least_face and most_face hold these same indices, so they refer to the full vector even when
// only one group is aggregated.
Aggregate aggregate(const std::vector<FaceResult>& faces, const std::vector<int>& which) {
    Aggregate out;
    for (const int i : which) {
        const FaceResult& face = faces[i];
        // The first face seeds both ends, since starting from the default 0 would hold tone_low at
        // 0. This has to come before out.faces is incremented.
        out.tone_low = out.faces == 0 ? face.tone : std::fmin(out.tone_low, face.tone);
        out.tone_high = out.faces == 0 ? face.tone : std::fmax(out.tone_high, face.tone);
        out.faces += 1;
        for (int f = 0; f < FIGURE_COUNT; ++f) {
            const FaceFigure figure = face_figure(face, static_cast<Figure>(f));
            if (!figure.measured) continue;
            auto& stat = out.figures[f];
            // The strict comparison keeps the earliest face when several share the least value.
            if (stat.count == 0 || figure.value < stat.least) {
                stat.least = figure.value;
                stat.least_face = i;
            }
            if (stat.count == 0 || figure.value > stat.most) {
                stat.most = figure.value;
                stat.most_face = i;
            }
            // Holds the running sum until the loop below divides it.
            stat.mean += figure.value;
            stat.count += 1;
        }
    }
    for (auto& stat : out.figures) {
        // Divides by the faces that had this figure, not by out.faces: if 8 of 10 faces show a
        // hair line, its mean is over 8.
        if (stat.count > 0) stat.mean /= static_cast<float>(stat.count);
    }
    return out;
}

std::vector<Target> judge_targets(const std::vector<FaceResult>& faces, const ToneBands& bands) {
    const Aggregate all = aggregate(faces, all_faces(faces));
    std::vector<Target> out;
    // Without `judged && met` an unmeasured figure, whose mean is 0, would pass every ceiling.
    const auto add = [&](std::string text, bool judged, bool met) { out.push_back({std::move(text), judged, judged && met}); };
    const auto& skin = all[Figure::Skin];
    add("skin covered on average " + percent1(skin.mean) + " % (>= 90)", skin.count > 0, skin.mean >= 0.9f);
    // least_face is -1 when no skin was measured, so the name is looked up only after the count
    // check.
    add("on every face " + (skin.count > 0 ? percent1(skin.least) + " % at the least, " + faces[skin.least_face].name
                                           : std::string("-")) +
            " (>= 75)",
        skin.count > 0, skin.least >= 0.75f);
    const struct {
        Figure figure;
        const char* name;
        float ceiling;
    } ceilings[] = {{Figure::Brows, "brows", 0.10f},
                    {Figure::Eyes, "eyes", 0.05f},
                    {Figure::Lips, "lips", 0.10f},
                    {Figure::HairLine, "hair line", 0.15f}};
    for (const auto& c : ceilings) {
        const auto& stat = all[c.figure];
        // The small tolerance lets a mean that equals the ceiling still pass when float rounding
        // has pushed it slightly above.
        add(std::string(c.name) + " " + percent1(stat.mean) + " % (<= " + percent(c.ceiling) + ")", stat.count > 0,
            stat.mean <= c.ceiling + 1e-6f);
    }
    const Aggregate dark = aggregate(faces, faces_in_group(faces, ToneGroup::Dark, bands));
    const Aggregate light = aggregate(faces, faces_in_group(faces, ToneGroup::Light, bands));
    // Counts faces with measured skin, not just faces in the group. The medium group takes no
    // part: dark at 0.89 and light at 0.93 are 4.0 points apart, whatever medium gives.
    const bool both = dark[Figure::Skin].count > 0 && light[Figure::Skin].count > 0;
    const float apart = std::fabs(dark[Figure::Skin].mean - light[Figure::Skin].mean);
    add(both ? "dark and light groups " + percent1(apart) + " points apart (<= 5)"
             : std::string("dark and light groups: not judged (a group is empty)"),
        both, apart <= 0.05f + 1e-6f);
    return out;
}

// The column widths must match those in print_face_line, or titles and values drift apart.
void print_face_header(FILE* out) {
    std::fprintf(out, "%-48s %4s %4s %-6s | %6s %6s %5s %5s | %4s %4s | %4s %5s %5s %4s %4s %4s\n", "photo / face",
                 "px", "tone", "group", "cheekR", "cheekL", "fhead", "chin", "skin", "seg", "hair", "browR", "browL",
                 "eyeR", "eyeL", "lips");
}

void print_face_line(FILE* out, const FaceResult& face, const ToneBands& bands) {
    const auto cell = [&](FaceRegion r) { return region_cell(face, r); };
    const auto figure = [&](Figure f) {
        const FaceFigure v = face_figure(face, f);
        return v.measured ? percent(v.value) : std::string("-");
    };
    // The strings behind these c_str() pointers are temporaries that live until the whole fprintf
    // call has finished.
    std::fprintf(out, "%-48s %4.0f %4.0f %-6s | %6s %6s %5s %5s | %4s %4s | %4s %5s %5s %4s %4s %4s\n",
                 face.name.c_str(), face.width, face.tone, tone_group_name(tone_group(face.tone, bands)),
                 cell(FaceRegion::RightCheek).c_str(), cell(FaceRegion::LeftCheek).c_str(),
                 cell(FaceRegion::Forehead).c_str(), cell(FaceRegion::Chin).c_str(), figure(Figure::Skin).c_str(),
                 figure(Figure::SkinClassed).c_str(), cell(FaceRegion::HairLine).c_str(),
                 cell(FaceRegion::RightBrow).c_str(), cell(FaceRegion::LeftBrow).c_str(),
                 cell(FaceRegion::RightEye).c_str(), cell(FaceRegion::LeftEye).c_str(), cell(FaceRegion::Lips).c_str());
}

void print_groups(FILE* out, const std::vector<FaceResult>& faces, const ToneBands& bands) {
    std::fprintf(out,
                 "tone groups: three bands of the measured tone (median luminance of the cheeks, 0-255): dark < %.0f, "
                 "medium %.0f-%.0f, light >= %.0f\n",
                 bands.medium_from, bands.medium_from, bands.light_from - 1, bands.light_from);
    std::fprintf(out, "%-8s %5s %9s | %9s %10s | %4s %5s %4s %4s | %4s\n", "group", "faces", "tones", "skin mean",
                 "skin least", "hair", "brows", "eyes", "lips", "seg");
    for (int g = 0; g < TONE_GROUP_COUNT; ++g) {
        const Aggregate a = aggregate(faces, faces_in_group(faces, static_cast<ToneGroup>(g), bands));
        // An empty group still gets a row, but its tone range would be just the default zeros.
        if (a.faces == 0) {
            std::fprintf(out, "%-8s %5d %9s |\n", tone_group_name(static_cast<ToneGroup>(g)), 0, "-");
            continue;
        }
        // A group with faces can still lack a figure, for example when every hair line in it is
        // cut off.
        const auto mean = [&](Figure f) { return a[f].count > 0 ? percent(a[f].mean) : std::string("-"); };
        const std::string tones = std::to_string(std::lround(a.tone_low)) + "-" + std::to_string(std::lround(a.tone_high));
        std::fprintf(out, "%-8s %5d %9s | %9s %10s | %4s %5s %4s %4s | %4s\n",
                     tone_group_name(static_cast<ToneGroup>(g)), a.faces, tones.c_str(), mean(Figure::Skin).c_str(),
                     a[Figure::Skin].count > 0 ? percent(a[Figure::Skin].least).c_str() : "-",
                     mean(Figure::HairLine).c_str(), mean(Figure::Brows).c_str(), mean(Figure::Eyes).c_str(),
                     mean(Figure::Lips).c_str(), mean(Figure::SkinClassed).c_str());
    }
}

void print_targets(FILE* out, const std::vector<FaceResult>& faces, const ToneBands& bands) {
    const std::vector<Target> targets = judge_targets(faces, bands);
    int met = 0;
    std::fprintf(out, "targets (%zu faces):", faces.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        // Adds 1 for a met target. Unjudged ones print as NOT met and still count in the total,
        // which is seven for any set of faces.
        met += targets[i].met;
        std::fprintf(out, "%s %s %s", i == 0 ? "" : ";", targets[i].text.c_str(), targets[i].met ? "met" : "NOT met");
    }
    std::fprintf(out, " -> %d of %zu met\n", met, targets.size());
}

}  // namespace lumora::eval
