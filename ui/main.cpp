// Lumora - the control application. The modes and the start order are in app/entry.
#include "app/entry.h"

int main(int argc, char** argv) { return lumora::ui::run_application(argc, argv); }
