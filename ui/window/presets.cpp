#include "window/presets.h"

#include <algorithm>
#include <cmath>

#include <QtGlobal>

namespace lumora::ui {

int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

CamPreset CamPreset::clamp() const {
    const auto unit = [](double value) { return std::clamp(value, 0.0, 1.0); };
    CamPreset out;
    out.strength = unit(strength);
    out.radius = std::clamp(radius, RADIUS_MIN, RADIUS_MAX);
    out.repair = unit(repair);
    out.detail = unit(detail);
    out.amount = unit(amount);
    out.brighten = unit(brighten);
    out.redness = unit(redness);
    return out;
}

const std::array<NamedPreset, 3>& PRESETS() {
    static const std::array<NamedPreset, 3> presets = {{
        {QT_TRANSLATE_NOOP("presets", "Light touch"), {0.6, 9, 0.35, 0.2, 1.0, 0.0, 0.0}},
        {QT_TRANSLATE_NOOP("presets", "Standard"), {0.9, 13, 0.5, 0.15, 1.0, 0.0, 0.0}},
        {QT_TRANSLATE_NOOP("presets", "Heavy"), {0.95, 17, 0.6, 0.1, 1.0, 0.0, 0.0}},
    }};
    return presets;
}

// The user slots' labels live in the same context as the built-in ones.
[[maybe_unused]] static const char* const USER_SLOT_LABELS[] = {QT_TRANSLATE_NOOP("presets", "User 1"),
                                                                QT_TRANSLATE_NOOP("presets", "User 2")};

QString match_preset(const CamPreset& values, const std::vector<NamedPreset>& user_presets) {
    for (const NamedPreset& named : PRESETS())
        if (named.preset == values) return named.key;
    for (const NamedPreset& named : user_presets)
        if (named.preset.clamp() == values) return named.key;
    return {};
}

}  // namespace lumora::ui
