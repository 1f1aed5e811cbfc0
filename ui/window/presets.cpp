/*
 * Holds the built-in camera presets and moves presets between memory and JSON files, both for the
 * user slots and for files the user exports or imports. Reading goes through read_json_file and
 * then read_preset, which checks and limits the values; writing goes through to_json, which limits
 * them again, and then write_json_file. Imported files may first pass through from_brisela, which
 * renames foreign members. No state is kept between calls apart from the constant built-in table,
 * so each load or save goes back to disk. Failures of file access come back as text, and an empty
 * string means success.
 */
#include "window/presets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include "app/user_folder.h"

namespace lumora::ui {

// Under the default rounding mode ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
// The rounded value must fit in an int.
int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

// Returns a limited copy and leaves the original alone. A new member has to be added here too,
// otherwise the copy silently carries its default.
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

// QT_TRANSLATE_NOOP only marks the names for translation, so the keys stay as source text and can
// be compared and looked up later. The numbers are positional and depend on the order in which
// CamPreset declares its members.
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

// Built-in presets are tried first, so a user slot holding the same values as "Standard" is
// reported as "Standard". An empty string means no match.
QString match_preset(const CamPreset& values, const std::vector<NamedPreset>& user_presets) {
    for (const NamedPreset& named : PRESETS())
        if (named.preset == values) return named.key;
    // User presets are limited before comparing, but the given values are not, so values outside
    // the ranges match no user preset.
    for (const NamedPreset& named : user_presets)
        if (named.preset.clamp() == values) return named.key;
    return {};
}

namespace {

// Members keep the order they are written in, as people read the files.
using json = nlohmann::ordered_json;

// The text as a number, the way people write one: surrounding white space and a leading "+" allowed,
// independent of the process locale.
std::optional<double> number_from_text(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // from_chars does not accept a leading "+", so it is skipped here. "+-1" keeps its plus and is
    // therefore refused, where skipping it would have read as -1.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // The whole trimmed text must be used up: " +0.5 " gives 0.5, while "0.5x" and "0,5" are
    // refused.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// NaN is refused everywhere: it would pass every clamp unchanged and reach the engine.
std::optional<double> fraction_value(const json& value) {
    // Stays empty for null, arrays, objects and text that is not a number, which the check below
    // turns into a refusal. Infinity passes, since clamping brings it to an end of the range.
    std::optional<double> number;
    if (value.is_boolean()) number = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_number()) number = value.get<double>();
    else if (value.is_string()) number = number_from_text(value.get<std::string>());
    if (!number || std::isnan(*number)) return std::nullopt;
    return number;
}

// Stricter than fraction_value: a radius written as text is refused, even "13".
std::optional<double> radius_value(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isnan(number)) return number;
    }
    return std::nullopt;
}

// An absent member keeps the CamPreset default, but one that is present and unusable, null
// included, refuses the whole preset rather than mixing in a default. Unknown members are ignored.
std::optional<CamPreset> read_preset(const json& object) {
    if (!object.is_object()) return std::nullopt;
    CamPreset preset;
    for (const auto& [name, field] : {std::pair{"strength", &CamPreset::strength}, {"repair", &CamPreset::repair},
                                      {"detail", &CamPreset::detail}, {"amount", &CamPreset::amount},
                                      {"brighten", &CamPreset::brighten}, {"redness", &CamPreset::redness}}) {
        const auto member = object.find(name);
        if (member == object.end()) continue;
        const std::optional<double> value = fraction_value(*member);
        if (!value) return std::nullopt;
        preset.*field = *value;
    }
    // The radius is handled apart from the table above because it is an int and has its own rules.
    // A value of 12.5 rounds to 12 before the limits apply.
    if (const auto member = object.find("radius"); member != object.end()) {
        const std::optional<double> value = radius_value(*member);
        if (!value) return std::nullopt;
        // Limited before the conversion, so that huge values cannot overflow the integer.
        preset.radius = static_cast<int>(std::clamp(std::nearbyint(*value), double(RADIUS_MIN), double(RADIUS_MAX)));
    }
    return preset.clamp();
}

// Member order here is the order in the file, because the json type keeps insertion order.
json to_json(const CamPreset& preset) {
    const CamPreset clamped = preset.clamp();
    json object = json::object();
    object["strength"] = clamped.strength;
    object["radius"] = clamped.radius;
    object["repair"] = clamped.repair;
    object["detail"] = clamped.detail;
    object["amount"] = clamped.amount;
    object["brighten"] = clamped.brighten;
    object["redness"] = clamped.redness;
    return object;
}

// Brisela's member names mapped onto ours; absent members stay absent (they take our defaults).
json from_brisela(const json& object) {
    // Only the names listed here are carried over, unchecked; read_preset judges the values
    // afterwards.
    json mapped = json::object();
    const std::pair<const char*, const char*> names[] = {{"strength", "strength"},       {"smoothing_radius", "radius"},
                                                         {"texture_repair", "repair"},   {"amount", "amount"},
                                                         {"brightness", "brighten"},     {"redness_reduction", "redness"}};
    for (const auto& [theirs, ours] : names)
        if (const auto member = object.find(theirs); member != object.end()) mapped[ours] = *member;
    // "detail_restore" wins when both names are present, even if its value later proves unusable.
    if (const auto member = object.find("detail_restore"); member != object.end()) mapped["detail"] = *member;
    else if (const auto plain = object.find("detail"); plain != object.end()) mapped["detail"] = *plain;
    return mapped;
}

// A value is present exactly when reading and parsing succeeded; otherwise error holds the reason.
// A file containing just null still counts as a value, so callers check for an object themselves.
struct FileRead {
    std::optional<json> value;
    QString error;
};

FileRead read_json_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString()};
    // The parser throws on malformed or empty input; catching it here lets callers treat bad JSON
    // like an unreadable file.
    try {
        return {json::parse(bytes.constData(), bytes.constData() + bytes.size()), {}};
    } catch (const json::exception& error) {
        return {std::nullopt, QString::fromUtf8(error.what())};
    }
}

QString write_json_file(const QString& path, const json& value) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    const std::string text = value.dump(2) + "\n";
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        return file.errorString();
    return {};
}

}  // namespace

QString user_presets_path() { return QDir(user_folder()).filePath("user_presets.json"); }

// A missing or unreadable file gives an empty map without reporting why. A slot that read_preset
// refuses is left out, and the other slots still load.
std::map<QString, CamPreset> load_user_presets(const QString& path) {
    std::map<QString, CamPreset> presets;
    const FileRead read = read_json_file(path);
    if (!read.value || !read.value->is_object()) return presets;
    for (const char* slot : USER_PRESET_SLOTS) {
        const auto member = read.value->find(slot);
        if (member == read.value->end()) continue;
        if (const std::optional<CamPreset> preset = read_preset(*member)) presets[slot] = *preset;
    }
    return presets;
}

// An unknown slot is a caller's mistake and throws, unlike file errors, which are returned as
// text.
QString save_user_preset(const QString& slot, const CamPreset& preset, const QString& path) {
    if (slot != QLatin1String(USER_PRESET_SLOTS[0]) && slot != QLatin1String(USER_PRESET_SLOTS[1]))
        throw std::invalid_argument("not a user preset slot: " + slot.toStdString());
    json stored = json::object();
    const FileRead read = read_json_file(path);
    if (read.value && read.value->is_object()) {
        // The slots are copied as raw JSON without validation, so saving one slot does not alter
        // or drop another that read_preset would refuse. Names that are not slots are not carried
        // over.
        for (const char* other : USER_PRESET_SLOTS)
            if (const auto member = read.value->find(other); member != read.value->end()) stored[other] = *member;
    }
    // Must come after the copying, so that the new preset replaces the old content of its slot.
    stored[slot.toStdString()] = to_json(preset);
    // Slot order, whatever order the file had.
    json ordered = json::object();
    for (const char* key : USER_PRESET_SLOTS)
        if (stored.contains(key)) ordered[key] = stored[key];
    return write_json_file(path, ordered);
}

// Ignoring case keeps a suffix typed in capitals from being added a second time.
QString with_preset_suffix(const QString& path) {
    return path.endsWith(QLatin1String(PRESET_FILE_SUFFIX), Qt::CaseInsensitive) ? path : path + PRESET_FILE_SUFFIX;
}

// The values sit under "preset", where import_preset looks for them; "app" is not checked on
// import. The path is used as given, without adding the suffix.
QString export_preset(const QString& path, const CamPreset& preset) {
    json file = json::object();
    file["app"] = "Lumora";
    file["preset"] = to_json(preset);
    return write_json_file(path, file);
}

// Accepts a wrapped preset, a bare preset object, or either of these with Brisela's names.
ImportResult import_preset(const QString& path) {
    const FileRead read = read_json_file(path);
    if (!read.value) return {std::nullopt, "Could not read the preset file: " + read.error};
    json value = *read.value;
    // Unwrapping comes first so that the name check below sees the inner object. The inner value
    // is copied out before its parent is overwritten.
    if (value.is_object() && value.contains("preset")) value = json(value["preset"]);
    // "smoothing_radius" alone marks the foreign format; without it, members are read under our
    // own names.
    if (value.is_object() && value.contains("smoothing_radius")) value = from_brisela(value);
    if (const std::optional<CamPreset> preset = read_preset(value)) return {preset, {}};
    return {std::nullopt, "That file is not a Lumora preset."};
}

}  // namespace lumora::ui
