// Fuzz target: the update check's state file ("update_state.json"), which anything may have left on the
// disk. The bytes are the state file; then an automatic check runs against a manifest that names a newer
// version, and the help menu's switch and "Skip this version" rewrite the file. Whatever the file held,
// nothing crashes, a check that reached the manifest leaves a state file with "last_check" set to the
// time of the check, and the switch and the skipped version read back as they were set.
//
// Input: the state file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFile>

#include <nlohmann/json.hpp>

#include "fuzz_folder.h"
#include "update/update_check.h"

namespace {

using namespace lumora::ui;

QString g_state;
UpdateSite g_site;
constexpr double NOW_S = 1.8e9;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "update state fuzzer: %s\n", what);
        std::abort();
    }
}

nlohmann::json read_back() {
    QFile file(g_state);
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);  // fetch_manifest runs an event loop
    const std::string made = make_fuzz_folder("lumora-state-fuzz");
    const char* folder = made.c_str();
    const QString manifest = QString::fromUtf8(folder) + "/lumora-latest.json";
    QFile file(manifest);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(R"({"version": "9.0.0", "url": "https://example.com/lumora/download", "notes": "n"})");
    g_state = QString::fromUtf8(folder) + "/update_state.json";
    g_site = UpdateSite{manifest, QStringLiteral("https://example.com/lumora/download"), {QStringLiteral("example.com")}};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(g_state);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const bool automatic = auto_check_enabled(g_state);
    const std::optional<UpdateInfo> offered = check_for_update(false, g_site, QStringLiteral("0.5.1"), g_state, NOW_S);
    if (offered) {
        check(automatic, "an automatic check offered an update while switched off");
        check(offered->version == QLatin1String("9.0.0"), "an update other than the manifest's");
        const nlohmann::json after = read_back();
        check(after.is_object() && after.contains("last_check") && after["last_check"].is_number() &&
                  after["last_check"].get<double>() == NOW_S,
              "a check that reached the manifest did not store its time");
    }

    set_auto_check(!automatic, g_state);
    check(read_back().is_object(), "the state file is not an object after the switch was set");
    check(auto_check_enabled(g_state) == !automatic, "the automatic check switch does not read back");
    skip_version(QStringLiteral("9.0.0"), g_state);
    check(auto_check_enabled(g_state) == !automatic, "skipping a version changed the switch");
    const nlohmann::json skipped = read_back();
    check(skipped.is_object() && skipped.value("skipped_version", std::string()) == "9.0.0",
          "the skipped version does not read back");
    check(!check_for_update(false, g_site, QStringLiteral("0.5.1"), g_state, NOW_S + 2 * CHECK_INTERVAL_S),
          "a skipped version was offered by an automatic check");
    return 0;
}
