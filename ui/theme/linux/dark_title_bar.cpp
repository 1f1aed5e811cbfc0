#include "theme/theme.h"

namespace lumora::ui {

// The window manager draws the title bar in its own theme; there is nothing to ask for.
void enable_dark_title_bar(QWidget&) {}

}  // namespace lumora::ui
