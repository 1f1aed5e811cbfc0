// What the engine runs on here: Direct3D 11 and DirectML.
#include "i18n/translations.h"
#include "window/camera_page.h"

namespace lumora::ui {

QString engine_description(const QString& version) {
    return MainWindowText::tr("Engine {0}, DirectX 11 + DirectML, at your camera's rate").replace("{0}", version);
}

}  // namespace lumora::ui
