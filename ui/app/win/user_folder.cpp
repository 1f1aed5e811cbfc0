/*
 * Builds the path as text only, neither checking nor creating the folder.
 */
#include "app/user_folder.h"

#include <QDir>

namespace lumora::ui {

QString user_folder() {
    const QString appdata = qEnvironmentVariable("APPDATA");
    return QDir(appdata.isEmpty() ? QDir::homePath() : appdata).filePath("Lumora");
}

}  // namespace lumora::ui
