/*
 * Handles the status objects that ONNX Runtime calls return, where null means success and anything
 * else must be released by the caller.
 */
#include "mask/ort_status.h"

#include <onnxruntime_c_api.h>

#include "core/engine_log.h"
#include "mask/mask_models.h"

namespace lumora {

bool ort_failed(OrtStatus* status, const char* step) {
    if (!status) return false;
    const OrtApi* ort = ort_api();
    // The message belongs to the status, so it is logged before the release.
    engine_log(LOG_ERROR, "brisela ort: %s: %s", step, ort->GetErrorMessage(status));
    ort->ReleaseStatus(status);
    return true;
}

size_t ort_element_count(const OrtValue* value) {
    const OrtApi* ort = ort_api();
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* status = ort->GetTensorTypeAndShape(value, &info)) {
        ort->ReleaseStatus(status);
        return 0;
    }
    size_t count = 0;
    if (OrtStatus* status = ort->GetTensorShapeElementCount(info, &count)) {
        // Falls through rather than returning, because info still has to be released.
        ort->ReleaseStatus(status);
        count = 0;
    }
    ort->ReleaseTensorTypeAndShapeInfo(info);
    return count;
}

}  // namespace lumora
