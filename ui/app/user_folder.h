// user_folder - where the control application keeps its own files (the user presets and the update
// check's state): the "Lumora" folder of the user's configuration folder.
//
// Linux: $XDG_CONFIG_HOME/Lumora when XDG_CONFIG_HOME is an absolute path, else $HOME/.config/Lumora.
// Windows: %APPDATA%\Lumora, or the home folder's Lumora when APPDATA is not set.
// Threads: any; the environment is read on every call. Fails: never; the folder may not exist yet.
#pragma once

#include <QString>

namespace lumora::ui {

QString user_folder();

}  // namespace lumora::ui
