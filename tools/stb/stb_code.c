/* The code of stb's image reader, for builds whose system has no stb library (Debian's libstb holds it on
   Linux). Tests and tools read their photographs with it; the engine never does. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
