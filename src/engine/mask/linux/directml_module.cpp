// DirectML exists only on Windows: on Linux the models always run on the CPU provider.
#include "mask/mask_models.h"

namespace lumora {

DirectMlModule find_directml_module() { return {}; }

}  // namespace lumora
