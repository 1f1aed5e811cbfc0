/*
 * Sets the taskbar identity and spots a second instance by a named mutex that already exists.
 */
#include "app/process.h"

#include <windows.h>
#include <shobjidl.h>

namespace lumora::ui {

struct SingleInstance::Hold {
    HANDLE mutex = nullptr;  // never closed: it lives as long as the process
};

void set_app_identity() { SetCurrentProcessExplicitAppUserModelID(L"Lumora.App"); }

QString instance_guard_name() { return QStringLiteral("Local\\Lumora.App.Instance"); }

SingleInstance::SingleInstance(const QString& guard_name) : hold_(std::make_unique<Hold>()) {
    // A valid handle comes back for a new and an existing mutex alike, so only the last error
    // tells them apart.
    SetLastError(0);
    hold_->mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(guard_name.utf16()));
    another_ = hold_->mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() = default;

}  // namespace lumora::ui
