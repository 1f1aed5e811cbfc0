/*
 * Gives the process its Windows application ID, lists the files that are absent from where the
 * program expects them, and recognises a second start by a named mutex. The list collects each gap
 * instead of stopping at the first, and is empty when nothing is missing. The mutex is never
 * locked or waited on: its mere existence is the signal.
 */
#include "app/process.h"

#include <windows.h>
#include <shobjidl.h>

#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

#include "engine/engine.h"
#include "engine/library.h"

namespace lumora::ui {

struct SingleInstance::Hold {
    HANDLE mutex = nullptr;  // never closed: it lives as long as the process
};

void set_app_identity() { SetCurrentProcessExplicitAppUserModelID(L"Lumora.App"); }

QStringList platform_missing_parts() {
    QStringList missing;
    // Without its platform plug-in Qt stops a window start with a box that waits for an answer.
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    for (const char* plugin : {"platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"})
        if (!QFileInfo(plugins.filePath(plugin)).isFile())
            missing << QStringLiteral("Qt's plug-in %1").arg(QDir::toNativeSeparators(plugins.filePath(plugin)));
    // When the engine itself is not found, its error text becomes the entry and its neighbours are
    // not checked, as there is no folder to look in.
    try {
        const QFileInfo engine(QString::fromStdString(Engine::find_dll()));
        for (const char* neighbour : {"onnxruntime.dll", "DirectML.dll"})
            if (!QFileInfo(engine.dir().filePath(neighbour)).isFile())
                missing << QStringLiteral("%1 beside the engine in %2")
                               .arg(neighbour, QDir::toNativeSeparators(engine.absolutePath()));
    } catch (const std::exception& error) {
        missing << QString::fromUtf8(error.what());
    }
    const QString source = QDir(QString::fromStdString(program_dir())).filePath("lumo-source.dll");
    if (!QFileInfo(source).isFile()) missing << "the camera's media source " + QDir::toNativeSeparators(source);
    return missing;
}

QString instance_guard_name() { return QStringLiteral("Local\\Lumora.App.Instance"); }

SingleInstance::SingleInstance(const QString& guard_name) : hold_(std::make_unique<Hold>()) {
    // CreateMutexW also succeeds for an existing name, so only the last error tells the two cases
    // apart.
    SetLastError(0);
    hold_->mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(guard_name.utf16()));
    another_ = hold_->mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() = default;

}  // namespace lumora::ui
