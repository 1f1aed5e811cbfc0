// Fuzz target: preset files from wherever the user found them. The bytes are imported as a preset file
// (import_preset) and read as the user presets file (load_user_presets). Either gives a preset within
// its limits or the documented error, never a crash; a slot saved over the file keeps the other slot's
// readable values as they were.
//
// Input: the file's bytes.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QFile>
#include <QString>

#include "fuzz_folder.h"
#include "window/presets.h"

namespace {

using lumora::ui::CamPreset;

QString g_file, g_slots;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "preset import fuzzer: %s\n", what);
        std::abort();
    }
}

bool fraction(double value) { return value >= 0.0 && value <= 1.0; }

void check_limits(const CamPreset& p) {
    check(fraction(p.strength) && fraction(p.repair) && fraction(p.detail) && fraction(p.amount) &&
              fraction(p.brighten) && fraction(p.redness),
          "a value outside [0, 1] (or not a number)");
    check(p.radius >= lumora::ui::RADIUS_MIN && p.radius <= lumora::ui::RADIUS_MAX, "a radius outside its limits");
}

void write(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string made = make_fuzz_folder("lumora-preset-fuzz");
    const char* folder = made.c_str();
    g_file = QString::fromUtf8(folder) + "/look.lupreset";
    g_slots = QString::fromUtf8(folder) + "/user_presets.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write(g_file, data, size);
    const lumora::ui::ImportResult imported = lumora::ui::import_preset(g_file);
    if (imported.preset) {
        check(imported.error.isEmpty(), "a preset and an error");
        check_limits(*imported.preset);
    } else {
        check(imported.error == QLatin1String("That file is not a Lumora preset.") ||
                  imported.error.startsWith(QLatin1String("Could not read the preset file: ")),
              "an error that is not one of the two texts");
    }

    write(g_slots, data, size);
    const auto loaded = lumora::ui::load_user_presets(g_slots);
    check(loaded.size() <= 2, "more than the two slots");
    for (const auto& [slot, preset] : loaded) {
        check(slot == QLatin1String("User 1") || slot == QLatin1String("User 2"), "a member other than a slot");
        check_limits(preset);
    }
    // Saving "User 2" keeps "User 1" exactly as it read.
    if (lumora::ui::save_user_preset(QStringLiteral("User 2"), CamPreset{}, g_slots).isEmpty()) {
        const auto again = lumora::ui::load_user_presets(g_slots);
        const auto before = loaded.find(QStringLiteral("User 1"));
        const auto after = again.find(QStringLiteral("User 1"));
        check((before == loaded.end()) == (after == again.end()), "saving a slot changed whether the other reads");
        if (before != loaded.end()) check(before->second == after->second, "saving a slot changed the other slot");
        check(again.count(QStringLiteral("User 2")) == 1 && again.at(QStringLiteral("User 2")) == CamPreset{}.clamp(),
              "the saved slot does not read back");
    }
    return 0;
}
