#include "app/process.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace lumora::ui {

struct SingleInstance::Hold {
    explicit Hold(const QString& path) : lock(path) {}
    QLockFile lock;
};

void set_app_identity() {}

QStringList platform_missing_parts() { return {}; }

QString instance_guard_name() {
    // Qt checks that the runtime folder belongs to the user and is private, and makes one otherwise.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime.isEmpty() ? QDir::tempPath() : runtime).filePath("Lumora.App.Instance.lock");
}

SingleInstance::SingleInstance(const QString& guard_name) : hold_(std::make_unique<Hold>(guard_name)) {
    hold_->lock.setStaleLockTime(0);  // never stale by age: only a dead owner frees it
    if (hold_->lock.tryLock(0)) return;
    another_ = hold_->lock.error() == QLockFile::LockFailedError;
}

SingleInstance::~SingleInstance() = default;

}  // namespace lumora::ui
