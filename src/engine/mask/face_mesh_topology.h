// face_mesh_topology - the face mesh's triangles and the contours of its eyes, brows and lips, as
// indices of its 468 points. "Right" is the person's right, on the left of an unmirrored picture.
#pragma once

#include <cstdint>

namespace lumora {

inline constexpr int32_t FACE_MESH_TRIANGLES = 852;

extern const uint16_t FACE_MESH_TRIANGLE_POINTS[FACE_MESH_TRIANGLES * 3];
// Closed contours in drawing order.
extern const uint16_t RIGHT_EYE_CONTOUR[16];
extern const uint16_t LEFT_EYE_CONTOUR[16];
// A brow's lower line from its outer end inwards, then its upper line back out.
extern const uint16_t RIGHT_BROW_CONTOUR[10];
extern const uint16_t LEFT_BROW_CONTOUR[10];
extern const uint16_t OUTER_LIPS_CONTOUR[20];

}  // namespace lumora
