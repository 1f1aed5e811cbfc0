#include <windows.h>
#include <dwmapi.h>

#include <QWidget>

#include "theme/theme.h"

namespace lumora::ui {

// Attribute 20 is DWMWA_USE_IMMERSIVE_DARK_MODE; builds of Windows 10 before 20H1 know it as 19.
void enable_dark_title_bar(QWidget& window) {
    const HWND handle = reinterpret_cast<HWND>(window.winId());
    const BOOL on = TRUE;
    for (DWORD attribute : {20u, 19u})
        if (SUCCEEDED(DwmSetWindowAttribute(handle, attribute, &on, sizeof on))) return;
}

}  // namespace lumora::ui
