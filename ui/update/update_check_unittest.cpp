/*
 * Exercises the update check from its pure helpers up to whole checks against a local HTTP server
 * and temporary files. Version and address rules run as tables of cases. The fixture gives each
 * test its own directory, so state written by one cannot reach another. Time is passed in as a
 * number, which lets a test move through days without waiting; the unanswered request is the
 * exception and waits out the real time-out.
 */
#include "update/update_check.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "testing/loopback_http.h"
#include "testing/qstring_printer.h"

namespace lumora::ui {
namespace {

// Lists the bare domain and the www name separately, since safe_url compares whole host names.
UpdateSite test_site(const QString& manifest) {
    return {manifest, "https://www.orvalis.com/lumora/download", {"orvalis.com", "www.orvalis.com"}};
}

nlohmann::json read_json(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A parse error gives a discarded value instead of an exception, so a broken state file shows
    // up in the expectations that follow.
    return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
}

TEST(UpdateVersions, ParseAndCompare) {
    const std::pair<QString, QList<int>> parsed[] = {
        {"0.10", {0, 10}}, {"v1.2-beta", {1, 2}}, {"", {0}}, {"  2.0.1 ", {2, 0, 1}}, {"1..x", {1, 0, 0}},
        {"99999999999999999999", {1'000'000'000}},  // absurd parts saturate instead of overflowing
    };
    for (const auto& [text, parts] : parsed) EXPECT_EQ(parse_version(text), parts) << text.toStdString();

    // The pairs with 1.0 and 1 run in both directions, because missing padding would make just one
    // of them report a newer version.
    struct Case {
        const char* remote;
        const char* local;
        bool newer;
    };
    const Case cases[] = {
        {"0.10", "0.9", true}, {"0.9", "0.10", false}, {"1.0", "1", false}, {"1", "1.0", false},
        {"0.5.2", "0.5.1", true}, {"0.5.1", "0.5.1", false}, {"v0.6-rc1", "0.5.1", true}, {"", "0.5.1", false},
    };
    // "v0.6-rc1" parses to [0, 61] and "0.5.1" to [0, 5, 1]; the second part decides. An empty
    // remote version is [0], padded to [0, 0, 0], and never beats 0.5.1.
    for (const Case& c : cases) EXPECT_EQ(is_newer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
}

// The list varies one thing at a time: scheme, host, letter case, a permitted name used as the
// prefix of a longer host, and text that is no address.
TEST(UpdateAddresses, OnlyHttpsOnTheMakersHostsIsKept) {
    const UpdateSite site = test_site("https://www.orvalis.com/updates/lumora-latest.json");
    const std::pair<QString, bool> cases[] = {
        {"https://www.orvalis.com/lumora/Lumora-0.6.0.exe", true},
        {"https://orvalis.com/dl", true},
        {"https://WWW.Orvalis.com/dl", true},
        {"http://www.orvalis.com/lumora/Lumora-0.6.0.exe", false},  // plain http
        {"https://evil.example/Lumora.exe", false},                  // foreign host
        {"https://www.orvalis.com.evil.example/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"not a url at all", false},
    };
    for (const auto& [url, kept] : cases)
        EXPECT_EQ(safe_url(url, site), kept ? url : site.download_page) << url.toStdString();
}

TEST(UpdateAddresses, EnvironmentReplacesTheManifestAddress) {
    EXPECT_EQ(update_site().manifest_url, "file:///nonexistent/lumora-latest.json");  // set by the test program
    qputenv("LUMORA_UPDATE_URL", "  https://example.test/m.json \n");
    EXPECT_EQ(update_site().manifest_url, "https://example.test/m.json");
    qputenv("LUMORA_UPDATE_URL", "   ");
    // White space alone trims to nothing, so the address built into the program applies again.
    EXPECT_TRUE(update_site().manifest_url.startsWith("https://"));
    // The environment belongs to the whole process, so the value found at the start is put back
    // for tests that run later.
    qputenv("LUMORA_UPDATE_URL", "file:///nonexistent/lumora-latest.json");
}

class UpdateCheck : public ::testing::Test {
protected:
    // The Lumora folder does not exist at first, so the first write also proves that change_state
    // creates it.
    QString state_path() const { return dir.filePath("Lumora/update_state.json"); }
    // Returns the same path each time and overwrites the previous manifest, so a test can change
    // the answer without changing the site.
    QString write_manifest(const QByteArray& text) {
        const QString path = dir.filePath("lumora-latest.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    // Deleted with its contents when the fixture is destroyed after each test.
    QTemporaryDir dir;
};

TEST_F(UpdateCheck, FileManifestGivesTheUpdateWithASafeAddress) {
    const QString path = write_manifest(R"({"version": "0.6.0", "url": "http://www.orvalis.com/x.exe",
                                            "notes": "Faster masks", "sha256": "ab", "file": "x.exe"})");
    // Both forms must reach the same file: manifest_address converts the plain path and passes the
    // URL through.
    for (const QString& address : {QUrl::fromLocalFile(path).toString(), path}) {  // file:// or a plain path
        const auto info = fetch_manifest(test_site(address), "0.5.1");
        ASSERT_TRUE(info.has_value()) << address.toStdString();
        EXPECT_EQ(info->version, "0.6.0");
        // The manifest's address is on a listed host but uses plain http, so the download page
        // takes its place. The extra members are ignored.
        EXPECT_EQ(info->url, "https://www.orvalis.com/lumora/download");
        EXPECT_EQ(info->notes, "Faster masks");
    }
    write_manifest(R"({"version": 1.5})");  // values are taken as text
    EXPECT_EQ(fetch_manifest(test_site(path), "0.5.1")->version, "1.5");
    write_manifest(R"({"url": "https://www.orvalis.com/x"})");  // no version
    EXPECT_FALSE(fetch_manifest(test_site(path), "0.5.1").has_value());
    // A file that cannot be opened surfaces as a network reply error and ends like any other
    // failure.
    EXPECT_FALSE(fetch_manifest(test_site(dir.filePath("missing.json")), "0.5.1").has_value());
}

// The request counter tells "nothing offered because no request was made" apart from "asked and
// found nothing", which the return value alone cannot show.
TEST_F(UpdateCheck, AutomaticChecksFetchOncePerDayAndManualChecksAlways) {
    LoopbackHttp server;
    server.body = R"({"version": "0.6.0", "url": "https://www.orvalis.com/lumora/0.6.0"})";
    const UpdateSite site = test_site(server.url());
    const double day = CHECK_INTERVAL_S;
    const double t0 = 1'800'000'000;

    // No state file exists yet, so last_check counts as 0 and the automatic check is due.
    auto found = check_for_update(false, site, "0.5.1", state_path(), t0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->url, "https://www.orvalis.com/lumora/0.6.0");
    EXPECT_EQ(server.requests, 1);
    EXPECT_TRUE(server.last_request.contains("User-Agent: Lumora/0.5.1"));
    EXPECT_FALSE(check_for_update(false, site, "0.5.1", state_path(), t0 + 60).has_value());
    // One second short of the interval still counts as recent.
    EXPECT_FALSE(check_for_update(false, site, "0.5.1", state_path(), t0 + day - 1).has_value());
    EXPECT_EQ(server.requests, 1);

    // A manual check fetches again and restarts the day.
    EXPECT_TRUE(check_for_update(true, site, "0.5.1", state_path(), t0 + 3600).has_value());
    EXPECT_EQ(server.requests, 2);
    // Measured from the manual check, 86400 + 60 - 3600 = 82860 seconds have passed, which is less
    // than a day. Had the manual check not stored its time, this call would fetch.
    EXPECT_FALSE(check_for_update(false, site, "0.5.1", state_path(), t0 + day + 60).has_value());
    EXPECT_EQ(server.requests, 2);
    // Exactly 86400 seconds after the manual check is due, since the comparison is a strict
    // less-than.
    EXPECT_TRUE(check_for_update(false, site, "0.5.1", state_path(), t0 + 3600 + day).has_value());
    EXPECT_EQ(server.requests, 3);
    EXPECT_EQ(read_json(state_path())["last_check"].get<double>(), t0 + 3600 + day);

    // Turned off: the automatic check never asks; the manual one still does.
    set_auto_check(false, state_path());
    EXPECT_FALSE(auto_check_enabled(state_path()));
    EXPECT_FALSE(check_for_update(false, site, "0.5.1", state_path(), t0 + 10 * day).has_value());
    EXPECT_EQ(server.requests, 3);
    EXPECT_TRUE(check_for_update(true, site, "0.5.1", state_path(), t0 + 10 * day).has_value());
    EXPECT_EQ(read_json(state_path())["auto_check"], false);  // the other members survive each change

    // Not newer than ours: nothing, but the time of the check is kept.
    EXPECT_FALSE(check_for_update(true, site, "0.6.0", state_path(), t0 + 11 * day).has_value());
    EXPECT_EQ(read_json(state_path())["last_check"].get<double>(), t0 + 11 * day);
}

// Skipping works on the answer, not on the request: the automatic check still fetches and then
// withholds the matching version.
TEST_F(UpdateCheck, SkippedVersionIsHiddenOnlyFromTheAutomaticCheck) {
    LoopbackHttp server;
    server.body = R"({"version": "0.6.0"})";
    const UpdateSite site = test_site(server.url());
    skip_version("0.6.0", state_path());
    // With no earlier check stored, 1e9 is far beyond one interval, so the empty result comes from
    // the skip and not from the daily limit.
    EXPECT_FALSE(check_for_update(false, site, "0.5.1", state_path(), 1e9).has_value());
    EXPECT_EQ(server.requests, 1);
    const auto manual = check_for_update(true, site, "0.5.1", state_path(), 1e9 + 1);
    ASSERT_TRUE(manual.has_value());
    EXPECT_EQ(manual->version, "0.6.0");
    server.body = R"({"version": "0.6.1"})";  // a later version is offered again
    // The jump to 2e9 passes the interval again; without it the time stored by the manual check
    // would block this fetch.
    EXPECT_TRUE(check_for_update(false, site, "0.5.1", state_path(), 2e9).has_value());
}

TEST_F(UpdateCheck, BadAnswersCountAsNoUpdate) {
    LoopbackHttp server;
    const UpdateSite site = test_site(server.url());

    // Right under the cap the answer is read whole; over it, it is cut there and fails to parse.
    const QByteArray head = R"({"version": "0.6.0", "notes": ")";
    // The 2 stands for the closing quote and brace, which brings head, filler and tail to exactly
    // 65536 bytes.
    server.body = head + QByteArray(MANIFEST_MAX_BYTES - head.size() - 2, 'n') + "\"}";
    ASSERT_EQ(server.body.size(), MANIFEST_MAX_BYTES);
    EXPECT_TRUE(fetch_manifest(site, "0.5.1").has_value());
    // The body is now head.size() + 2 bytes over the cap, so the cut falls inside the notes string
    // and leaves it unterminated.
    server.body = head + QByteArray(MANIFEST_MAX_BYTES, 'n') + "\"}";
    EXPECT_FALSE(fetch_manifest(site, "0.5.1").has_value());

    server.body = "<html>Sign in to the hotel Wi-Fi</html>";
    EXPECT_FALSE(fetch_manifest(site, "0.5.1").has_value());
    // Valid JSON, but not an object, so no member can be looked up.
    server.body = R"(["0.6.0"])";
    EXPECT_FALSE(fetch_manifest(site, "0.5.1").has_value());
    // The JSON parser rejects strings that are not valid UTF-8, so one bad byte in the notes
    // discards the whole manifest.
    server.body = "{\"version\": \"0.6.0\", \"notes\": \"\xff\xfe\"}";  // not UTF-8
    EXPECT_FALSE(fetch_manifest(site, "0.5.1").has_value());

    // A server that never answers: given up after the time-out.
    server.answer = false;
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(fetch_manifest(site, "0.5.1").has_value());
    EXPECT_GE(waited.elapsed(), UPDATE_TIMEOUT_MS * 9 / 10);  // Qt's coarse timers may fire 5 % early
    // The generous upper margin allows for a slow machine while still catching a wait that never
    // ends.
    EXPECT_LT(waited.elapsed(), UPDATE_TIMEOUT_MS + 5000);

    // Nothing listening at all.
    EXPECT_FALSE(fetch_manifest(test_site("http://127.0.0.1:1/m.json"), "0.5.1").has_value());
}

// Covers both directions of a damaged state file: reading falls back to the defaults, and the next
// write replaces the content with a valid object.
TEST_F(UpdateCheck, StateFileSurvivesGarbage) {
    QDir().mkpath(QFileInfo(state_path()).absolutePath());
    QFile file(state_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1, 2");
    file.close();
    EXPECT_TRUE(auto_check_enabled(state_path()));
    skip_version("0.7", state_path());  // rewritten as an object
    EXPECT_EQ(read_json(state_path())["skipped_version"], "0.7");
    // The rewritten file has no auto_check member, so the default still applies after the repair.
    EXPECT_TRUE(auto_check_enabled(state_path()));
}

}  // namespace
}  // namespace lumora::ui
