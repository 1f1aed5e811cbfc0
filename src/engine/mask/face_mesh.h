// face_mesh - one face's points from the face-landmark network, in frame pixels.
#pragma once

#include <cstdint>

namespace lumora {

inline constexpr int32_t LANDMARK_POINTS = 468;

// x, y of each of the mesh's points (the network's depth is not kept) and how sure the network is that
// its crop held a face.
struct FaceMesh {
    float points[LANDMARK_POINTS][2] = {};
    float presence = 0;  // probability in [0, 1]
};

}  // namespace lumora
