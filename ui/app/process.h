// process - what makes this process the one Lumora: its identity for the taskbar and the guard that
// keeps a second window-mode instance from starting.
//
// Linux: the guard is a lock file in the user's private runtime folder ($XDG_RUNTIME_DIR, 0700); a
//   lock left by a process that has died is taken over. There is no taskbar identity to set.
// Windows: the named mutex "Local\Lumora.App.Instance" (visible within one logon) and the explicit
//   application user-model ID "Lumora.App".
// Threads: main thread. Owns: the guard, until destroyed (the entry keeps it for the process's life).
// Fails: a guard that cannot be made at all counts as "no other instance".
#pragma once

#include <memory>

#include <QString>
#include <QStringList>

namespace lumora::ui {

void set_app_identity();

// What a complete installation has on this platform beyond what every platform needs, as texts naming
// each missing part. Windows: Qt's platform and style plug-ins, the engine library, and ONNX Runtime and
// DirectML beside it, and the camera's media source beside the program (files only: nothing is loaded).
// Linux: nothing more.
QStringList platform_missing_parts();

// Where the guard lives: the lock file's path (Linux) or the mutex's name (Windows).
QString instance_guard_name();

class SingleInstance {
public:
    explicit SingleInstance(const QString& guard_name = instance_guard_name());
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Another process (or another guard in this one) held the guard when this one was made.
    bool another_instance() const { return another_; }

private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
    bool another_ = false;
};

}  // namespace lumora::ui
