// presets - the named looks: seven values each, three built in, two user slots kept in
// "user_presets.json", and preset files of their own (".lupreset", and Brisela's ".brpreset" for
// import). Keys are stored and compared; only their labels are translated (preset_label).
//
// File formats (UTF-8 JSON, written with an indent of 2):
//   user presets  {"User 1": {<seven values>}, "User 2": {...}}; only the two slot keys are read
//   .lupreset     {"app": "Lumora", "preset": {<seven values>}}
//   <seven values> strength, radius, repair, detail, amount, brighten, redness (radius an integer)
//
// Threads: any; plain values and files, no shared state.
// Fails: file system and parser failures come back as text for the user; nothing throws except a
//   programming error (an unknown slot key).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace lumora::ui {

inline constexpr int RADIUS_MIN = 3;
inline constexpr int RADIUS_MAX = 25;

// Rounds to the nearest integer, ties to the even neighbour (75 * 22 / 100 = 16.5 gives 16).
int round_even(double value);

struct CamPreset {
    double strength = 0.9;
    int radius = 13;
    double repair = 0.5;
    double detail = 0.15;
    double amount = 1.0;
    double brighten = 0.0;
    double redness = 0.0;

    // Fractions limited to [0, 1], radius to [RADIUS_MIN, RADIUS_MAX].
    CamPreset clamp() const;
    bool operator==(const CamPreset&) const = default;
};

struct NamedPreset {
    QString key;
    CamPreset preset;
};

// "Light touch", "Standard", "Heavy", in that order.
const std::array<NamedPreset, 3>& PRESETS();

// The built-in preset whose values equal `values` exactly, else the first user preset whose clamped
// values do; an empty key when none matches ("Custom").
QString match_preset(const CamPreset& values, const std::vector<NamedPreset>& user_presets = {});

// "User 1", "User 2".
inline constexpr const char* USER_PRESET_SLOTS[2] = {"User 1", "User 2"};
inline constexpr const char* PRESET_FILE_SUFFIX = ".lupreset";

// The user presets file: user_folder()/user_presets.json.
QString user_presets_path();

// The readable slots of the user presets file at `path`; empty when the file is missing, unreadable,
// not JSON or not an object. An unreadable slot is skipped, the other still loads.
std::map<QString, CamPreset> load_user_presets(const QString& path = user_presets_path());

// Replaces `slot` ("User 1" or "User 2"; anything else throws std::invalid_argument) with the clamped
// preset, keeps the other slot as it stands and drops every other member; creates the folder. Returns
// "" on success, else the system's description of the failure.
QString save_user_preset(const QString& slot, const CamPreset& preset, const QString& path = user_presets_path());

// The chosen export name with ".lupreset" appended unless it already ends so (in any case).
QString with_preset_suffix(const QString& path);

// Writes a .lupreset file with the clamped values; "" on success, else the system's description.
QString export_preset(const QString& path, const CamPreset& preset);

// Reads a .lupreset, a .brpreset or any JSON holding a preset (its member "preset", else the whole
// value; Brisela's member names when it has "smoothing_radius"). Unknown members are ignored, missing
// ones take their defaults, the result is clamped. The six fractions take numbers, booleans (1 and 0)
// and texts that read as a number; radius takes numbers and booleans and is rounded ties to even. Any
// other value (null, a list, an object, other text, a not-a-number text) makes it unreadable. On failure `error` is
// "Could not read the preset file: <system or parser text>" or "That file is not a Lumora preset.".
struct ImportResult {
    std::optional<CamPreset> preset;
    QString error;
};
ImportResult import_preset(const QString& path);

}  // namespace lumora::ui
