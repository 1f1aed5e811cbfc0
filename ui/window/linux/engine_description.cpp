// What the engine runs on here: the CPU device and ONNX Runtime's CPU provider.
#include "i18n/translations.h"
#include "window/camera_page.h"

namespace lumora::ui {

QString engine_description(const QString& version) {
    return MainWindowText::tr("Engine {0}, CPU + ONNX Runtime, at your camera's rate").replace("{0}", version);
}

}  // namespace lumora::ui
