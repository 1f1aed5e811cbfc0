// mf_camera - Media Foundation cameras over an MfInterface: the list and the reader of one camera.
// mf_backend.cpp answers camera_backend.h with these on Windows; tests call them with a fake.
//
// Threads, ownership and failures as in camera_backend.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera_backend.h"
#include "capture/mf/mf_interface.h"
#include "capture/native_type.h"

namespace lumora {

inline constexpr int MF_READ_ATTEMPTS = 50;

// The devices whose name and link could be read, except those whose name begins with "Lumora"
// (case-sensitive): the product's own camera. An enumeration failure gives an empty list.
std::vector<CameraEntry> mf_camera_list(MfInterface& system);

// Opens the camera at `link`: device source, source reader, the best native type set as current, RGB32
// output, first video stream selected.
std::unique_ptr<CameraReader> mf_camera_open(MfInterface& system, const std::wstring& link, uint32_t wanted_width,
                                             uint32_t wanted_height, std::string* error_text);

// The scoring rule's view of an MF subtype, and its short name for the log ("NV12", "RGB32", or the
// first four bytes of the subtype for one without a name).
VideoSubtype mf_video_subtype(const MfGuid& subtype);
std::string mf_subtype_name(const MfGuid& subtype);

// An MF video subtype GUID: a FOURCC (or D3DFORMAT number) on Media Foundation's base GUID.
MfGuid mf_subtype_guid(uint32_t fourcc);

}  // namespace lumora
