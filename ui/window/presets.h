// presets - the named looks: seven values each, three built in. Keys are stored and compared; only
// their labels are translated (preset_label).
//
// Threads: any; plain values.
#pragma once

#include <array>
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

}  // namespace lumora::ui
