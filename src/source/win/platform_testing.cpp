/*
 * Supplies the Windows values of two constants that tests use.
 */
#include "platform_testing.h"

#include <windows.h>

namespace lumora::testing {

const char* const PREFERENCE_FOLDER_VARIABLE = "ProgramData";
const unsigned long FOLDER_OPEN_ERROR = ERROR_ACCESS_DENIED;

}  // namespace lumora::testing
