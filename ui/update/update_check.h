// update_check - once a day, and on request, read the maker's small JSON manifest and tell whether it
// names a newer version than this one that the user has not chosen to skip.
//
// The manifest: {"version": "0.6.0", "url": "https://...", "notes": "..."}; other members ignored,
// every value taken as text. The state file "update_state.json" in user_folder():
//   {"auto_check": true, "last_check": <seconds since 1970>, "skipped_version": "0.6.0"}
// LUMORA_UPDATE_URL (white space trimmed), when not empty, replaces the manifest address; a file
// address (file:///... or an absolute path) works too, so the banner can be shown without a release.
//
// Threads: check_for_update and fetch_manifest run on the UpdateWorker thread (they make their own
//   network access object and event loop there) and touch only the state file and the network; the
//   rest is plain values. UpdateWorker hands its result to the GUI thread with a queued signal.
// Fails: silently. Network errors, time-outs (3 s), answers over 64 KiB, non-JSON answers, a missing
//   "version" and state file errors all end in "no update".
#pragma once

#include <optional>

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>

namespace lumora::ui {

struct UpdateInfo {
    QString version;
    QString url;  // already made safe (safe_url)
    QString notes;
};

// Where updates come from: the build's settings, the manifest address replaced by LUMORA_UPDATE_URL.
struct UpdateSite {
    QString manifest_url;
    QString download_page;
    QStringList allowed_hosts;
};
UpdateSite update_site();

inline constexpr qint64 CHECK_INTERVAL_S = 86400;
inline constexpr int UPDATE_TIMEOUT_MS = 3000;
inline constexpr qint64 MANIFEST_MAX_BYTES = 65536;

// user_folder()/update_state.json.
QString update_state_path();

// The state file's "auto_check" (true when absent); set_auto_check and skip_version rewrite the file
// with that member replaced (write failures are ignored).
bool auto_check_enabled(const QString& state_path = update_state_path());
void set_auto_check(bool enabled, const QString& state_path = update_state_path());
void skip_version(const QString& version, const QString& state_path = update_state_path());

// "v1.2-beta" -> [1, 2]: split at ".", each part the number of its digits (0 without digits); "" -> [0].
QList<int> parse_version(const QString& text);
// Compares the lists padded with zeros: 0.10 is newer than 0.9, 1.0 equals 1.
bool is_newer(const QString& remote, const QString& local);

// `url` when it is https on one of the site's hosts, else the site's download page.
QString safe_url(const QString& url, const UpdateSite& site);

// Reads the manifest (User-Agent "Lumora/<version>", 3 s, at most 64 KiB). Nothing on any failure.
std::optional<UpdateInfo> fetch_manifest(const UpdateSite& site, const QString& app_version);

// The update to offer, or nothing. Unless forced: nothing when the automatic check is off or the last
// check is less than CHECK_INTERVAL_S old, and a skipped version is not offered. Every check that
// reaches the network stores "last_check" = now_s.
std::optional<UpdateInfo> check_for_update(bool force, const UpdateSite& site, const QString& app_version,
                                           const QString& state_path, double now_s);

// One check on a thread of its own; `checked` arrives on the thread that made the worker.
class UpdateWorker : public QThread {
    Q_OBJECT
public:
    UpdateWorker(bool force, QObject* parent = nullptr);
    bool forced() const { return force_; }

signals:
    // found is false when there is nothing to offer.
    void checked(bool found, const lumora::ui::UpdateInfo& info);

protected:
    void run() override;

private:
    const bool force_;
};

}  // namespace lumora::ui

Q_DECLARE_METATYPE(lumora::ui::UpdateInfo)
