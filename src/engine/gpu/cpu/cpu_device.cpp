// The CPU device: Linux's counterpart of the Direct3D 11 device. Textures are plain memory, a pass runs
// its kernel over the target's rows on a small pool of persistent threads, and the timestamps are the
// monotonic clock read around the passes (which have finished when draw() returns).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "core/engine_log.h"
#include "gpu/cpu/cpu_kernels.h"
#include "gpu/cpu/usable_processors.h"
#include "gpu/gpu_device.h"

namespace lumora {
namespace {

uint64_t now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// ended tells whether end belongs to the latest start, which matters when a set is used again.
struct CpuQuerySet final : GpuQuerySet {
    uint64_t start = 0;
    uint64_t end = 0;
    bool ended = false;
};

class CpuDevice final : public GpuDevice {
public:
    explicit CpuDevice(unsigned threads) : kernels_(threads) {}

    unsigned threads() const { return kernels_.threads(); }

    // Float textures keep their values in texels and the byte formats in bytes, zero-filled at
    // creation. Staging use is tested first, so such a texture gets its size and format but no
    // storage, whatever the format. An unknown format or a failed allocation of the storage is
    // logged under `step` and gives null.
    std::shared_ptr<GpuTexture> create_texture(uint32_t width, uint32_t height, uint32_t format, TextureUse use,
                                               const char* step) override {
        auto texture = std::make_shared<CpuTexture>();
        texture->width = width;
        texture->height = height;
        texture->format = format;
        // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
        const size_t texels = static_cast<size_t>(width) * height;
        try {
            if (use == TextureUse::staging) {
                // Read-back copies straight out of the source texture.
            } else if (format == FORMAT_RGBA16_FLOAT) {
                texture->texels.assign(texels * 4, 0.0f);
            } else if (format == FORMAT_RGBA8_UNORM) {
                texture->bytes.assign(texels * 4, 0);
            } else if (format == FORMAT_R8_UNORM) {
                texture->bytes.assign(texels, 0);
            } else {
                engine_log(LOG_ERROR, "lumora gpu: %s failed (hr=0x%08lx)", step, 0x80070057ul);  // E_INVALIDARG
                return nullptr;
            }
        } catch (const std::bad_alloc&) {
            engine_log(LOG_ERROR, "lumora gpu: %s failed (hr=0x%08lx)", step, 0x8007000Eul);  // E_OUTOFMEMORY
            return nullptr;
        }
        return texture;
    }

    void upload(GpuTexture* texture, const uint8_t* rgba, uint32_t row_bytes) override {
        CpuTexture* t = cpu_texture(texture);
        const size_t packed = static_cast<size_t>(t->width) * 4;
        if (t->lent) {
            // Its own memory again.
            t->lent = nullptr;
            t->bytes.resize(packed * t->height);
        }
        if (row_bytes == packed) return kernels_.copy_in(*t, rgba);
        for (uint32_t y = 0; y < t->height; ++y) std::memcpy(&t->bytes[y * packed], rgba + y * row_bytes, packed);
    }

    // The pixels are read where they are: their copy took 0.43 ms of processor time a frame at 1280 x 720
    // and 1.0 ms at 1920 x 1080 (engine_bench, the webcam picture), more than any pass but the smoothing.
    bool lend(GpuTexture* texture, const uint8_t* rgba) override {
        CpuTexture* t = cpu_texture(texture);
        if (!t->lent) RowVector<uint8_t>().swap(t->bytes);  // its own memory is given back
        t->lent = rgba;
        return true;
    }

    bool write_mask(GpuTexture* texture, const uint8_t* bytes) override {
        CpuTexture* t = cpu_texture(texture);
        // The length comes from the texture, so the caller must supply packed rows for all of it:
        // 65536 bytes for a 256 x 256 mask.
        std::memcpy(t->bytes.data(), bytes, t->bytes.size());
        return true;
    }

    void draw(GpuTexture* target, int shader, const GpuTexture* const inputs[4],
              const PassConstants& constants) override {
        const CpuTexture* const cpu_inputs[4] = {cpu_texture(inputs[0]), cpu_texture(inputs[1]),
                                                 cpu_texture(inputs[2]), cpu_texture(inputs[3])};
        kernels_.draw(*cpu_texture(target), shader, cpu_inputs, constants);
    }

    bool draw_final_with_detail(GpuTexture* target, const GpuTexture* const inputs[4], int detail_radius,
                                const PassConstants& constants) override {
        // Slot 2, where the separate passes put the detail blur, is not handed on: the kernel
        // works the blur out from the frame in slot 0. The result is false when the inputs do not
        // suit, such as a missing smoothed layer or a frame of another size than the target.
        return kernels_.final_with_detail(*cpu_texture(target), cpu_texture(inputs[0]), cpu_texture(inputs[1]),
                                          cpu_texture(inputs[3]), detail_radius, constants);
    }

    bool draw_smoothing(GpuTexture* target, const GpuTexture* frame, const GpuTexture* mask, BoxRadii radii,
                        int detail_radius, const PassConstants& constants, const uint8_t** rows) override {
        return kernels_.smooth(*cpu_texture(target), cpu_texture(frame), cpu_texture(mask), radii.r1, radii.r2,
                               detail_radius, constants, rows);
    }

    bool draw_model_inputs(GpuTexture* segmentation, GpuTexture* face, const GpuTexture* frame,
                           const PassConstants& segmentation_constants, const PassConstants& face_constants) override {
        return kernels_.resample_pair(*cpu_texture(segmentation), PS_DOWNSCALE, *cpu_texture(face), PS_LETTERBOX,
                                      *cpu_texture(frame), segmentation_constants, face_constants);
    }

    // The staging texture is ignored and may be null; rgba must have room for the whole picture in
    // packed rows.
    bool read_back(const GpuTexture* source, GpuTexture*, uint8_t* rgba) override {
        kernels_.copy_out(*cpu_texture(source), rgba);
        return true;
    }

    std::unique_ptr<GpuQuerySet> create_query_set() override { return std::make_unique<CpuQuerySet>(); }
    void timestamp_begin(GpuQuerySet* set) override {
        auto* s = static_cast<CpuQuerySet*>(set);
        s->start = now_ns();
        // Cleared so that a read between this begin and its end cannot pair the new start with the
        // old end.
        s->ended = false;
    }
    void timestamp_end(GpuQuerySet* set) override {
        auto* s = static_cast<CpuQuerySet*>(set);
        s->end = now_ns();
        s->ended = true;
    }
    // Gives false until timestamp_end has run. Both times are in nanoseconds, hence the rate of
    // 1000000000 a second: 5000000 to 7500000 is 2.5 ms.
    bool timestamp_read(GpuQuerySet* set, TimestampReading* reading) override {
        const auto* s = static_cast<const CpuQuerySet*>(set);
        if (!s->ended) return false;
        *reading = TimestampReading{1000000000ull, false, s->start, s->end};
        return true;
    }

private:
    CpuKernels kernels_;
};

// The pool has a thread for each processor the process may use (its affinity, not the machine's count),
// at most MAX_POOL_THREADS. Measured with engine_bench on a 15-core machine, the webcam picture, all
// processors, every job on every thread (medians of two runs), processor time and the frame's work per
// frame:
//
//   threads               1      2      3      4      6      8
//   1280 x 720   cpu ms  11.3   12.0   12.0   12.9   13.0   13.9
//                work ms  5.8    4.0    3.2    3.2    2.6    2.5
//   1920 x 1080  cpu ms  28.4   30.6   30.9   32.1   32.0   33.9
//                work ms 22.5   15.8   10.2    8.9    8.9    5.9
//
// Each thread costs processor time (its wake-ups and watching, and the rows each band of the smoothing
// filters twice at its ends); up to the third it makes the frame clearly faster (a fifth and a third
// less work time), past it the frame, already well within its 33 ms, gains little for 4-12 % more
// processor time. Again with the pool's share rule (thread_pool.cpp) and the model inputs' AVX2 form,
// at most 2, 3, 4 and 6 threads: 9.3, 9.1, 9.3, 9.1 ms of processor time and 3.3, 3.2, 3.3, 3.1 ms of
// work at 1280 x 720; 17.2, 17.0, 18.2, 18.4 ms and 8.0, 5.9, 5.5, 5.6 ms at 1920 x 1080.
constexpr unsigned MAX_POOL_THREADS = 3;

}  // namespace

std::unique_ptr<GpuDevice> make_gpu_device() {
    const unsigned threads = std::clamp(usable_processors(), 1u, MAX_POOL_THREADS);
    auto device = std::make_unique<CpuDevice>(threads);
    engine_log(LOG_INFO, "lumora gpu: CPU device with %u threads", device->threads());
    return device;
}

bool gpu_texture_pixels(const GpuTexture* texture, TexturePixels* pixels) {
    if (!texture || !pixels || texture->format != FORMAT_RGBA8_UNORM) return false;
    const CpuTexture* t = cpu_texture(texture);
    if (!t->lent && t->bytes.size() < static_cast<size_t>(t->width) * t->height * 4) return false;
    *pixels = TexturePixels{t->pixels(), t->width, t->height, t->width * 4};
    // The holder of a texture may exchange its memory (see TexturePixels::storage); a lent picture's is
    // its caller's.
    if (!t->lent) pixels->storage = &const_cast<CpuTexture*>(t)->bytes;
    return true;
}

}  // namespace lumora
