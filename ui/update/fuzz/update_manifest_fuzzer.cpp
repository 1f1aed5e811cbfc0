// Fuzz target: the update manifest, which comes from the network. The bytes are served as the manifest
// (a file address, as LUMORA_UPDATE_URL allows) and read by fetch_manifest: whatever they hold, the
// result is nothing or an update whose address is the download page or an https address on one of the
// site's hosts, and the version comparison stays a strict order on what was read.
//
// Input: the manifest's bytes (more than 64 KiB are cut there).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include "fuzz_folder.h"
#include "update/update_check.h"

namespace {

using namespace lumora::ui;

QString g_manifest;
UpdateSite g_site;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "update manifest fuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);  // fetch_manifest runs an event loop
    const std::string made = make_fuzz_folder("lumora-manifest-fuzz");
    const char* folder = made.c_str();
    g_manifest = QString::fromUtf8(folder) + "/lumora-latest.json";
    g_site = UpdateSite{g_manifest, QStringLiteral("https://example.com/lumora/download"),
                        {QStringLiteral("example.com"), QStringLiteral("www.example.com")}};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(g_manifest);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const std::optional<UpdateInfo> info = fetch_manifest(g_site, QStringLiteral("0.5.1"));
    if (!info) return 0;
    if (info->url != g_site.download_page) {
        const QUrl url(info->url, QUrl::StrictMode);
        check(url.isValid() && url.scheme() == QLatin1String("https") &&
                  g_site.allowed_hosts.contains(url.host(), Qt::CaseInsensitive),
              "a download address that is neither the download page nor https on the site");
    }
    const QList<int> parts = parse_version(info->version);
    check(!parts.isEmpty(), "an empty version list");
    for (int part : parts) check(part >= 0, "a negative version part");
    check(!is_newer(info->version, info->version), "a version newer than itself");
    const QString notes = info->notes.left(32);
    check(!(is_newer(info->version, notes) && is_newer(notes, info->version)), "two versions each newer");
    return 0;
}
