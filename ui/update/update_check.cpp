/*
 * Decides whether to offer an update by combining a small JSON state file with a manifest fetched
 * from the network. UpdateWorker::run calls check_for_update, which reads the state, fetches the
 * manifest through fetch_manifest, stores the time and then compares versions. The setters and the
 * check share the state file through read_state and change_state, which open it afresh on each
 * call and keep nothing in memory. Failures turn into empty values on the way up, so callers see
 * an empty optional and no error.
 */
#include "update/update_check.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/user_folder.h"

namespace lumora::ui {

namespace {

using json = nlohmann::ordered_json;

// With exceptions switched off the parser returns a discarded value for bad text. That value is
// not an object, so broken JSON, a top-level array and an unreadable file all give {} and callers
// can look up members without further checks.
json read_state(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return json::object();
    const QByteArray bytes = file.readAll();
    const json state = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    return state.is_object() ? state : json::object();
}

// Reads the whole file again before replacing one member, so the other members are carried over.
// If the old content was unusable, the new file holds just this member.
void change_state(const QString& path, const std::string& member, const json& value) {
    json state = read_state(path);
    state[member] = value;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so an
    // interrupted write leaves the old state in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    const std::string text = state.dump(2) + "\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.commit();  // a failure to write is ignored
}

// Strings are taken out directly because dump() would keep their quotes: "0.6.0" gives 0.6.0,
// while the number 1.5 gives 1.5.
QString as_text(const json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A plain path has to become a file URL first; otherwise the drive letter of C:/m.json would be
// read as a URL scheme.
QUrl manifest_address(const QString& text) {
    if (QDir::isAbsolutePath(text) && !text.contains(QLatin1String("://"))) return QUrl::fromLocalFile(text);
    return QUrl(text);
}

}  // namespace

UpdateSite update_site() {
    UpdateSite site{QStringLiteral(LUMORA_UPDATE_MANIFEST), QStringLiteral(LUMORA_DOWNLOAD_PAGE),
                    QString(LUMORA_UPDATE_HOSTS).split(',', Qt::SkipEmptyParts)};
    const QString override_url = qEnvironmentVariable("LUMORA_UPDATE_URL").trimmed();
    if (!override_url.isEmpty()) site.manifest_url = override_url;
    return site;
}

QString update_state_path() { return QDir(user_folder()).filePath("update_state.json"); }

bool auto_check_enabled(const QString& state_path) {
    const json state = read_state(state_path);
    const auto member = state.find("auto_check");
    // A member of another type, such as "no" or 0, counts as absent and leaves the check on.
    return member == state.end() || !member->is_boolean() || member->get<bool>();
}

void set_auto_check(bool enabled, const QString& state_path) { change_state(state_path, "auto_check", enabled); }

void skip_version(const QString& version, const QString& state_path) {
    change_state(state_path, "skipped_version", version.toStdString());
}

// Non-digits are dropped and the remaining digits of a part joined, so "2-beta" gives 2 and
// "6-rc1" gives 61. Empty parts stay as 0, which keeps later parts in position: "1..x" gives [1,
// 0, 0].
QList<int> parse_version(const QString& text) {
    QList<int> parts;
    for (const QString& part : text.trimmed().split('.')) {
        long long number = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) continue;
            // Capping after each digit keeps the next product near 10^10, well within long long,
            // and the final value within int.
            number = std::min<long long>(number * 10 + (c.unicode() - '0'), 1'000'000'000);  // no overflow
        }
        parts << static_cast<int>(number);
    }
    if (parts.isEmpty()) parts << 0;
    return parts;
}

bool is_newer(const QString& remote, const QString& local) {
    QList<int> a = parse_version(remote);
    QList<int> b = parse_version(local);
    while (a.size() < b.size()) a << 0;
    while (b.size() < a.size()) b << 0;
    // The local list comes first, so this asks whether local < remote. Without the padding above,
    // [1] would sort before [1, 0] and 1.0 would look newer than 1.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

// The host must equal a list entry apart from case; subdomains and longer names that merely begin
// with an entry do not match. An empty or unparsable address ends at the download page too.
QString safe_url(const QString& url, const UpdateSite& site) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
        site.allowed_hosts.contains(parsed.host(), Qt::CaseInsensitive))
        return url;
    return site.download_page;
}

std::optional<UpdateInfo> fetch_manifest(const UpdateSite& site, const QString& app_version) {
    QNetworkAccessManager network;
    QNetworkRequest request(manifest_address(site.manifest_url));
    request.setHeader(QNetworkRequest::UserAgentHeader, "Lumora/" + app_version);
    // This limit concerns a transfer in which no bytes move. The separate deadline below bounds
    // the total time, even when data keeps trickling in.
    request.setTransferTimeout(UPDATE_TIMEOUT_MS);
    std::unique_ptr<QNetworkReply> reply(network.get(request));

    QByteArray body;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timed_out = false;
    // Read as it arrives and stop at the cap: a huge answer is never held in memory.
    const auto take = [&] {
        body += reply->read(MANIFEST_MAX_BYTES - body.size());
        if (body.size() >= MANIFEST_MAX_BYTES) loop.quit();
    };
    // `loop` is the context object, so these connections end with it, before the captured `body`
    // is destroyed.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    deadline.start(UPDATE_TIMEOUT_MS);
    if (!reply->isFinished()) loop.exec();
    // Collects bytes still buffered when the loop ended, or when it never ran because the reply
    // had already finished.
    if (body.size() < MANIFEST_MAX_BYTES && !timed_out) take();
    // Must be worked out before abort(), which sets an error on a running reply. A reply stopped
    // at the cap is unfinished and not counted as failed here; its cut text is left to the parser,
    // and an answer of exactly 65536 bytes can still succeed.
    const bool failed = timed_out || (reply->isFinished() && reply->error() != QNetworkReply::NoError);
    reply->abort();
    if (failed) return std::nullopt;

    const json manifest = json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (!manifest.is_object()) return std::nullopt;
    const auto version = manifest.find("version");
    if (version == manifest.end()) return std::nullopt;
    UpdateInfo info;
    info.version = as_text(*version);
    const auto url = manifest.find("url");
    info.url = safe_url(url == manifest.end() ? QString() : as_text(*url), site);
    const auto notes = manifest.find("notes");
    if (notes != manifest.end()) info.notes = as_text(*notes);
    return info;
}

std::optional<UpdateInfo> check_for_update(bool force, const UpdateSite& site, const QString& app_version,
                                           const QString& state_path, double now_s) {
    // This snapshot is taken before the fetch, so the skipped version compared below is the one
    // stored when the check began.
    const json state = read_state(state_path);
    if (!force) {
        if (!auto_check_enabled(state_path)) return std::nullopt;
        const auto last = state.find("last_check");
        // A missing or non-numeric time counts as 0, which makes a first check due at once.
        const double last_check = last != state.end() && last->is_number() ? last->get<double>() : 0.0;
        if (now_s - last_check < CHECK_INTERVAL_S) return std::nullopt;
    }
    const std::optional<UpdateInfo> info = fetch_manifest(site, app_version);
    // Stored before the result is examined, so a failed fetch also uses up the interval and an
    // offline machine is not asked again at each start.
    change_state(state_path, "last_check", now_s);
    if (!info || !is_newer(info->version, app_version)) return std::nullopt;
    if (!force) {
        const auto skipped = state.find("skipped_version");
        // Compared as exact text, not as versions: skipping "0.6" does not hide "0.6.0".
        if (skipped != state.end() && skipped->is_string() &&
            QString::fromStdString(skipped->get<std::string>()) == info->version)
            return std::nullopt;
    }
    return info;
}

UpdateWorker::UpdateWorker(bool force, QObject* parent) : QThread(parent), force_(force) {
    // A queued connection stores copies of the signal's arguments, for which the meta-type system
    // must know UpdateInfo.
    qRegisterMetaType<UpdateInfo>();
}

void UpdateWorker::run() {
    const std::optional<UpdateInfo> info = check_for_update(force_, update_site(), LUMORA_APP_VERSION,
                                                            update_state_path(),
                                                            QDateTime::currentMSecsSinceEpoch() / 1000.0);
    // Emitted once per run whatever the outcome, so a listener can also end a "checking" state;
    // without an update, `info` is default-constructed.
    emit checked(info.has_value(), info.value_or(UpdateInfo{}));
}

}  // namespace lumora::ui
