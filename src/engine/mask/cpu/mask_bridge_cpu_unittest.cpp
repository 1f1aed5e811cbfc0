// The memory bridge with the CPU device's textures: the model inputs are taken into a slot by exchanging
// the textures' memory (no copy), and what a slot holds stays as it was while the textures draw the next
// frame's inputs; a texture whose memory is not its own (a lent picture) is copied.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gpu/gpu_device.h"
#include "gpu/gpu_texture.h"
#include "gpu/pass_constants.h"
#include "mask/mask_bridge.h"

namespace lumora {
namespace {

std::vector<uint8_t> noise(uint32_t width, uint32_t height, unsigned seed) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(seed);
    for (uint8_t& value : rgba) value = static_cast<uint8_t>(random());
    return rgba;
}

struct Inputs {
    std::vector<uint8_t> seg, face;
};

class MemoryBridgeWithCpuTextures : public ::testing::Test {
protected:
    // Draws both model inputs of a 1280x720 frame of noise and returns their bytes.
    Inputs draw(unsigned seed) {
        const std::vector<uint8_t> rgba = noise(1280, 720, seed);
        device->upload(frame.get(), rgba.data(), 1280 * 4);
        const PassConstants stretched = make_pass_constants(RenderParams{}, 1280, 720);
        PassConstants letterbox = stretched;
        set_letterbox(letterbox, 1280, 720, 640);
        const GpuTexture* inputs[4] = {frame.get(), nullptr, nullptr, nullptr};
        device->draw(seg.get(), PS_DOWNSCALE, inputs, stretched);
        device->draw(face.get(), PS_LETTERBOX, inputs, letterbox);
        return Inputs{contents(seg.get()), contents(face.get())};
    }
    std::vector<uint8_t> contents(const GpuTexture* texture) {
        std::vector<uint8_t> out(static_cast<size_t>(texture->width) * texture->height * 4);
        EXPECT_TRUE(device->read_back(texture, nullptr, out.data()));
        return out;
    }
    // What a slot holds, as the mask thread reads it.
    Inputs slot(int index) {
        const uint8_t* seg_bytes = nullptr;
        const uint8_t* face_bytes = nullptr;
        EXPECT_TRUE(bridge->read_slot(index, &seg_bytes, &face_bytes));
        return Inputs{std::vector<uint8_t>(seg_bytes, seg_bytes + 256 * 256 * 4),
                      std::vector<uint8_t>(face_bytes, face_bytes + 640 * 640 * 4)};
    }
    const uint8_t* memory_of(const GpuTexture* texture) {
        TexturePixels pixels;
        EXPECT_TRUE(gpu_texture_pixels(texture, &pixels));
        return pixels.rgba;
    }
    std::shared_ptr<GpuTexture> target(uint32_t side) {
        return device->create_texture(side, side, FORMAT_RGBA8_UNORM, TextureUse::render_target, "input");
    }

    std::unique_ptr<GpuDevice> device = make_gpu_device();
    std::shared_ptr<GpuTexture> frame =
        device->create_texture(1280, 720, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame");
    std::shared_ptr<GpuTexture> seg = target(256), face = target(640);
    std::unique_ptr<MaskBridge> bridge = make_memory_mask_bridge();
};

TEST_F(MemoryBridgeWithCpuTextures, InputsAreTakenWithoutACopyAndStayWhileTheNextAreDrawn) {
    const Inputs first = draw(1);
    const uint8_t* const first_seg_memory = memory_of(seg.get());
    const uint8_t* const first_face_memory = memory_of(face.get());
    ASSERT_TRUE(bridge->copy_in(0, seg.get(), face.get()));
    const uint8_t* seg_bytes = nullptr;
    const uint8_t* face_bytes = nullptr;
    ASSERT_TRUE(bridge->read_slot(0, &seg_bytes, &face_bytes));
    EXPECT_EQ(seg_bytes, first_seg_memory);  // the textures' own memory, not a copy of it
    EXPECT_EQ(face_bytes, first_face_memory);
    EXPECT_NE(memory_of(seg.get()), first_seg_memory);  // the textures draw elsewhere from now on

    // The next frame's inputs, of which the build takes only the segmentation input: slot 0 keeps the
    // first frame's, slot 1 gets the new segmentation input and keeps the face input it held (none yet).
    const Inputs second = draw(2);
    ASSERT_NE(second.seg, first.seg);
    const Inputs empty_slot = slot(1);
    ASSERT_TRUE(bridge->copy_in(1, seg.get(), nullptr));
    EXPECT_EQ(slot(0).seg, first.seg);
    EXPECT_EQ(slot(0).face, first.face);
    EXPECT_EQ(slot(1).seg, second.seg);
    EXPECT_EQ(slot(1).face, empty_slot.face);

    // Round the four slots and back to slot 0: its buffers have travelled through the textures, and
    // each slot still holds exactly the inputs it was given.
    std::vector<Inputs> given(MASK_SLOTS);
    for (int round = 0; round < 2 * MASK_SLOTS; ++round) {
        const int index = round % MASK_SLOTS;
        given[static_cast<size_t>(index)] = draw(10 + static_cast<unsigned>(round));
        ASSERT_TRUE(bridge->copy_in(index, seg.get(), face.get()));
    }
    for (int index = 0; index < MASK_SLOTS; ++index) {
        EXPECT_EQ(slot(index).seg, given[static_cast<size_t>(index)].seg) << "slot " << index;
        EXPECT_EQ(slot(index).face, given[static_cast<size_t>(index)].face) << "slot " << index;
    }
}

TEST_F(MemoryBridgeWithCpuTextures, ALentPictureIsCopiedAndAWrongSizeRefused) {
    std::vector<uint8_t> lent = noise(256, 256, 3);
    const std::vector<uint8_t> original = lent;
    auto picture = device->create_texture(256, 256, FORMAT_RGBA8_UNORM, TextureUse::picture, "picture");
    ASSERT_TRUE(device->lend(picture.get(), lent.data()));
    ASSERT_TRUE(bridge->copy_in(0, picture.get(), nullptr));
    EXPECT_EQ(slot(0).seg, original);
    lent[0] ^= 0xff;  // the caller's bytes are its own again
    EXPECT_EQ(slot(0).seg, original);
    EXPECT_EQ(memory_of(picture.get()), lent.data());

    EXPECT_FALSE(bridge->copy_in(1, face.get(), nullptr));  // a 640x640 texture as the segmentation input
    EXPECT_FALSE(bridge->copy_in(1, nullptr, seg.get()));
}

}  // namespace
}  // namespace lumora
