/*
 * Builds the folder's path as text, treating a relative XDG_CONFIG_HOME like an unset one so the
 * working directory cannot move it.
 */
#include "app/user_folder.h"

#include <QDir>

namespace lumora::ui {

QString user_folder() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = !config.isEmpty() && QDir::isAbsolutePath(config)
                             ? config
                             : QDir(QDir::homePath()).filePath(".config");
    return QDir(base).filePath("Lumora");
}

}  // namespace lumora::ui
