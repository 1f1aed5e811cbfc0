// ort_status - small helpers for ONNX Runtime calls in the mask code.
//
// Threads: the mask thread. Require ort_api() to have succeeded.
#pragma once

#include <cstddef>

struct OrtStatus;
struct OrtValue;

namespace lumora {

// Null status: false. Otherwise logs "brisela ort: <step>: <runtime message>" as an error, releases the
// status and returns true.
bool ort_failed(OrtStatus* status, const char* step);

// The number of elements of a tensor value; 0 when it cannot be read.
size_t ort_element_count(const OrtValue* value);

}  // namespace lumora
