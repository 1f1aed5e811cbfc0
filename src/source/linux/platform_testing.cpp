/*
 * Defines the folder variable and folder-open error for Linux tests.
 */
#include "platform_testing.h"

#include <cerrno>

namespace lumora::testing {

const char* const PREFERENCE_FOLDER_VARIABLE = "XDG_CONFIG_HOME";
const unsigned long FOLDER_OPEN_ERROR = EISDIR;

}  // namespace lumora::testing
