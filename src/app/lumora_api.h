/*
 * lumora_api.h - the flat C interface of the Lumora engine library.
 *
 * The engine library (liblumora-engine.so on Linux, lumora-engine.dll on Windows) smooths the skin in
 * one camera's picture and hands the result to the "Lumora" camera. The control application loads it at
 * run time and drives it through the functions below.
 *
 * Life of a process, in order:
 *   lumo_init                      once; starts the platform's media services (nothing to start on Linux)
 *   lumo_camera_count / _name / _symlink   any time after lumo_init, from the same thread
 *   lumo_create                    one engine handle, holding the default parameters
 *   lumo_set_params                before lumo_start (the capture size is read at start) and on every change
 *   lumo_start                     a run on one camera, named by its symbolic link
 *   lumo_status / lumo_preview / lumo_running   polled during the run
 *   lumo_stop                      ends the run and waits for it; runs may follow one another
 *   lumo_destroy, lumo_shutdown
 *
 * Threads: call every function from one thread (the control application's GUI thread). The engine's own
 * worker thread shares parameters, status and preview with these calls under locks held only for copies.
 *
 * Memory: nothing is allocated across this boundary. Every string, record and picture is copied into a
 * buffer the caller owns. No function throws; null handles and null record pointers are ignored.
 *
 * Text: wide strings are wchar_t (UTF-16 on Windows, UTF-32 on Linux); counts are in wchar_t units.
 * The status message is UTF-8 (English sentences, ASCII in practice).
 */
#ifndef LUMORA_API_H
#define LUMORA_API_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(LUMORA_ENGINE_BUILD)
#    define LUMO_API __declspec(dllexport)
#  else
#    define LUMO_API __declspec(dllimport)
#  endif
#  define LUMO_CALL __cdecl
#else
#  define LUMO_API __attribute__((visibility("default")))
#  define LUMO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The tuning record: eleven 4-byte fields, natural C layout (44 bytes). */
typedef struct LumoParams {
    float    strength;       /* 0.9;  clamped to [0, 1] when stored */
    int32_t  radius;         /* 13;   clamped to [3, 25] when stored */
    float    repair;         /* 0.5;  clamped to [0, 1] */
    float    detail;         /* 0.15; clamped to [0, 1] */
    int32_t  mirror_preview; /* 1;    any non-zero value is on; read back as 0 or 1 */
    int32_t  view;           /* 0 processed, 1 unprocessed, 2 split, 3 mask; other values show split */
    uint32_t capture_w;      /* 0;    camera width asked for at the next start, 0 stands for 1280 */
    uint32_t capture_h;      /* 0;    camera height asked for at the next start, 0 stands for 720 */
    float    amount;         /* 1.0;  stored unchanged */
    float    brighten;       /* 0.0;  stored unchanged */
    float    redness;        /* 0.0;  stored unchanged */
} LumoParams;

/* The status record (288 bytes in the natural layout: the doubles sit at offsets 8 and 16). */
typedef struct LumoStatus {
    int32_t  running;        /* 1 in sentences written during the frame loop, else 0 */
    int32_t  publishing;     /* 1 when the last processed frame reached the Lumora camera */
    double   fps;            /* processed frames per second, averaged over windows of 90 frames */
    double   engine_ms;      /* smoothing time per frame in milliseconds */
    uint32_t width;          /* output width; the camera's width before and after the frame loop */
    uint32_t height;
    char     message[256];   /* the status sentence, NUL-terminated, cut to 255 bytes */
} LumoStatus;

typedef struct EngineHandle EngineHandle;

/* Always "0.5.1". The text is static. */
LUMO_API const char* LUMO_CALL lumo_version(void);

/* Starts the platform's media services once per process. Returns 0 on success (also when already
 * started) or a negative platform code; the caller must not go on unless it is 0. On Linux there is
 * no service to start and the result is 0. */
LUMO_API int LUMO_CALL lumo_init(void);

/* Undoes lumo_init; does nothing when lumo_init has not succeeded. */
LUMO_API void LUMO_CALL lumo_shutdown(void);

/* Builds a fresh camera list (the test picture first, then the physical cameras) and returns its
 * length. lumo_camera_name and lumo_camera_symlink read this list by index. */
LUMO_API int LUMO_CALL lumo_camera_count(void);

/* Copy the friendly name / symbolic link of camera `index`. With a buffer and capacity >= 1: copies
 * min(length, capacity - 1) characters plus a NUL and returns the number copied. Without a buffer or
 * with capacity < 1: returns the full length. An index outside the list returns 0 and writes nothing. */
LUMO_API int LUMO_CALL lumo_camera_name(int index, wchar_t* buffer, int capacity);
LUMO_API int LUMO_CALL lumo_camera_symlink(int index, wchar_t* buffer, int capacity);

/* 1 when the Lumora camera's media source is installed, else 0. */
LUMO_API int LUMO_CALL lumo_driver_registered(void);

/* A new engine with the default parameters, an empty status and no preview. */
LUMO_API EngineHandle* LUMO_CALL lumo_create(void);

/* Ends a run as lumo_stop does, then frees the engine. Null does nothing. */
LUMO_API void LUMO_CALL lumo_destroy(EngineHandle* handle);

/* Starts a run on the camera named by `symlink` and waits up to about two seconds for it to come up.
 * Returns 1 on success, also when a run already exists (nothing changes then). Returns 0 on failure and
 * copies min(length, error_capacity - 1) bytes of the failure sentence plus a NUL into `error` when
 * error is given with a capacity of at least 1. A null handle or link returns 0 and leaves `error`. */
LUMO_API int LUMO_CALL lumo_start(EngineHandle* handle, const wchar_t* symlink, char* error,
                                  int error_capacity);

/* Ends the run and waits for the worker thread. Harmless without a run. */
LUMO_API void LUMO_CALL lumo_stop(EngineHandle* handle);

/* 1 from a successful start until the run was stopped or ended on its own; 0 for a null handle. */
LUMO_API int LUMO_CALL lumo_running(EngineHandle* handle);

/* Stores all eleven fields, clamped as the record says. Either pointer null: nothing. */
LUMO_API void LUMO_CALL lumo_set_params(EngineHandle* handle, const LumoParams* params);

/* Fills the record from the stored values. Either pointer null: nothing. */
LUMO_API void LUMO_CALL lumo_get_params(EngineHandle* handle, LumoParams* params);

/* A consistent copy of the engine's status. Either pointer null: nothing. */
LUMO_API void LUMO_CALL lumo_status(EngineHandle* handle, LumoStatus* status);

/* Hands out each new preview picture once: rows of width * 3 bytes (blue, green, red), top row first.
 * Returns the bytes written; 0 when no new picture was stored since the last call (or a null handle);
 * minus the needed size when the buffer is null or too small, in which case the picture still counts
 * as delivered. Width and height are written to the out-pointers that are not null. */
LUMO_API int LUMO_CALL lumo_preview(EngineHandle* handle, uint8_t* buffer, int capacity, uint32_t* width,
                                    uint32_t* height);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(LumoParams) == 44, "LumoParams is eleven 4-byte fields");
static_assert(offsetof(LumoParams, radius) == 4 && offsetof(LumoParams, view) == 20 &&
              offsetof(LumoParams, capture_w) == 24 && offsetof(LumoParams, redness) == 40,
              "LumoParams field order");
static_assert(offsetof(LumoStatus, publishing) == 4 && offsetof(LumoStatus, fps) == 8 &&
              offsetof(LumoStatus, engine_ms) == 16 && offsetof(LumoStatus, width) == 24 &&
              offsetof(LumoStatus, height) == 28 && offsetof(LumoStatus, message) == 32,
              "LumoStatus field order");
static_assert(sizeof(LumoStatus) == 288, "LumoStatus natural layout");
#else
_Static_assert(sizeof(LumoParams) == 44, "LumoParams is eleven 4-byte fields");
_Static_assert(sizeof(LumoStatus) == 288, "LumoStatus natural layout");
#endif

#endif  /* LUMORA_API_H */
