// The Direct3D 11 device under a display (Wine + Xvfb, Mesa underneath): creation and its fixed state,
// textures of every use, upload, full-screen draws and exact read-back, the timestamp queries, the
// pipeline above the seam, and the failures of the shader file. The device compiles the small shaders of
// testing/plumbing.hlsl (Wine's HLSL compiler cannot compile smooth.hlsl, which the DXC test checks).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/d3d11/d3d11_device.h"
#include "gpu/d3d11/d3d11_testing.h"
#include "gpu/d3d11/d3d11_texture.h"
#include "gpu/gpu_pipeline.h"
#include "testing/engine_test_support.h"

namespace lumora {
namespace {

const std::string PLUMBING = LUMORA_PLUMBING_SHADERS;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A picture whose every byte differs from its neighbours', so that a lost row pitch or a swapped channel
// shows.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 7 + i / 13) & 0xFF);
    return rgba;
}

class D3D11DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { d3d11_set_shader_file_for_testing(PLUMBING.c_str()); }
    void TearDown() override { d3d11_set_shader_file_for_testing(nullptr); }

    static std::unique_ptr<D3D11Device> make_device() {
        std::unique_ptr<GpuDevice> device = make_gpu_device();
        return std::unique_ptr<D3D11Device>(static_cast<D3D11Device*>(device.release()));
    }

    // Draws `shader` into a new width x height RGBA8 target and reads it back.
    static std::vector<uint8_t> draw_and_read(D3D11Device& device, int shader, const GpuTexture* const inputs[4],
                                              const PassConstants& constants, uint32_t width, uint32_t height) {
        auto target = device.create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::render_target, "rt texture");
        auto staging = device.create_texture(width, height, FORMAT_RGBA8_UNORM, TextureUse::staging, "staging");
        std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0xCD);
        if (!target || !staging) return {};
        device.draw(target.get(), shader, inputs, constants);
        if (!device.read_back(target.get(), staging.get(), rgba.data())) return {};
        return rgba;
    }
};

TEST_F(D3D11DeviceTest, CreationLogsAdapterAndShaderSetAndSetsTheFixedState) {
    testing::StderrCapture capture;
    std::unique_ptr<D3D11Device> device = make_device();
    const std::string text = capture.text();
    ASSERT_TRUE(device) << text;

    // Wine + Mesa answer at 11_1; a GPU with 11_0 only is accepted too, and the line says which.
    const D3D_FEATURE_LEVEL level = device->feature_level();
    ASSERT_TRUE(level == D3D_FEATURE_LEVEL_11_1 || level == D3D_FEATURE_LEVEL_11_0) << std::hex << level;
    const std::string fl = level == D3D_FEATURE_LEVEL_11_1 ? "11\\.1" : "11\\.0";
    EXPECT_TRUE(std::regex_search(text, std::regex("\\[lumora info\\] lumora gpu: D3D11 device on [^\\n]+ \\(FL " + fl +
                                                   "\\)\\n")))
        << text;
    EXPECT_EQ(testing::count_of(text, "[lumora info] lumora gpu: 11 pixel shaders compiled from " + PLUMBING + "\n"), 1u)
        << text;
    EXPECT_EQ(testing::count_of(text, "[lumora error]"), 0u) << text;

    ID3D11DeviceContext* context = device->context();
    D3D11_PRIMITIVE_TOPOLOGY topology{};
    context->IAGetPrimitiveTopology(&topology);
    EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Microsoft::WRL::ComPtr<ID3D11InputLayout> layout;
    context->IAGetInputLayout(&layout);
    EXPECT_FALSE(layout);
    Microsoft::WRL::ComPtr<ID3D11VertexShader> vertex_shader;
    context->VSGetShader(&vertex_shader, nullptr, nullptr);
    EXPECT_TRUE(vertex_shader);

    Microsoft::WRL::ComPtr<ID3D11SamplerState> sampler;
    context->PSGetSamplers(0, 1, &sampler);
    ASSERT_TRUE(sampler);
    D3D11_SAMPLER_DESC s{};
    sampler->GetDesc(&s);
    EXPECT_EQ(s.Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(s.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(s.AddressV, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(s.AddressW, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(s.MipLODBias, 0.0f);
    EXPECT_EQ(s.MinLOD, 0.0f);
    EXPECT_EQ(s.MaxLOD, D3D11_FLOAT32_MAX);

    Microsoft::WRL::ComPtr<ID3D11Buffer> constants;
    context->PSGetConstantBuffers(0, 1, &constants);
    ASSERT_TRUE(constants);
    D3D11_BUFFER_DESC b{};
    constants->GetDesc(&b);
    EXPECT_EQ(b.ByteWidth, 80u);
    EXPECT_EQ(b.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(b.BindFlags, static_cast<UINT>(D3D11_BIND_CONSTANT_BUFFER));
    EXPECT_EQ(b.CPUAccessFlags, 0u);
}

// Under Wine only 11_1 is ever offered; the line's numbers for the other levels come from the same rule.
TEST(D3D11FeatureLevel, TheAdapterLineShowsMajorAndMinor) {
    const struct {
        D3D_FEATURE_LEVEL level;
        int major, minor;
    } cases[] = {{D3D_FEATURE_LEVEL_11_0, 11, 0}, {D3D_FEATURE_LEVEL_11_1, 11, 1}, {D3D_FEATURE_LEVEL_12_1, 12, 1},
                 {D3D_FEATURE_LEVEL_10_0, 10, 0}};
    for (const auto& c : cases) {
        const FeatureLevelNumbers numbers = feature_level_numbers(c.level);
        EXPECT_EQ(numbers.major, c.major) << std::hex << c.level;
        EXPECT_EQ(numbers.minor, c.minor) << std::hex << c.level;
    }
}

TEST_F(D3D11DeviceTest, TexturesOfEveryUseHaveTheirUsageBindingAndViews) {
    std::unique_ptr<D3D11Device> device = make_device();
    ASSERT_TRUE(device);
    const struct {
        TextureUse use;
        uint32_t format;
        D3D11_USAGE usage;
        UINT bind;
        UINT cpu;
        bool rtv, srv;
    } cases[] = {
        {TextureUse::render_target, FORMAT_RGBA16_FLOAT, D3D11_USAGE_DEFAULT,
         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, true, true},
        {TextureUse::render_target, FORMAT_RGBA8_UNORM, D3D11_USAGE_DEFAULT,
         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, true, true},
        {TextureUse::picture, FORMAT_RGBA8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, false, true},
        {TextureUse::mask, FORMAT_R8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE,
         false, true},
        {TextureUse::staging, FORMAT_RGBA8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.use) * 100 + static_cast<int>(c.format));
        auto texture = device->create_texture(34, 18, c.format, c.use, "test texture");
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->width, 34u);
        EXPECT_EQ(texture->height, 18u);
        EXPECT_EQ(texture->format, c.format);
        const D3D11Texture* d3d = d3d11_texture(texture.get());
        D3D11_TEXTURE2D_DESC t{};
        d3d->texture->GetDesc(&t);
        EXPECT_EQ(t.Width, 34u);
        EXPECT_EQ(t.Height, 18u);
        EXPECT_EQ(t.MipLevels, 1u);
        EXPECT_EQ(t.ArraySize, 1u);
        EXPECT_EQ(static_cast<uint32_t>(t.Format), c.format);
        EXPECT_EQ(t.SampleDesc.Count, 1u);
        EXPECT_EQ(t.Usage, c.usage);
        EXPECT_EQ(t.BindFlags, c.bind);
        EXPECT_EQ(t.CPUAccessFlags, c.cpu);
        EXPECT_EQ(t.MiscFlags, 0u);
        EXPECT_EQ(static_cast<bool>(d3d->rtv), c.rtv);
        EXPECT_EQ(static_cast<bool>(d3d->srv), c.srv);
    }
}

TEST_F(D3D11DeviceTest, AnUploadedPictureComesBackExactlyThroughAFloatTarget) {
    std::unique_ptr<D3D11Device> device = make_device();
    ASSERT_TRUE(device);
    // An odd width: the staging rows are padded to the device's row pitch.
    constexpr uint32_t W = 37, H = 23;
    const std::vector<uint8_t> picture = pattern(W, H);
    auto frame = device->create_texture(W, H, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame texture");
    auto half_float = device->create_texture(W, H, FORMAT_RGBA16_FLOAT, TextureUse::render_target, "rt texture");
    ASSERT_TRUE(frame && half_float);
    device->upload(frame.get(), picture.data(), W * 4);

    const PassConstants constants = make_pass_constants(RenderParams{}, W, H);
    const GpuTexture* from_frame[4] = {frame.get(), nullptr, nullptr, nullptr};
    device->draw(half_float.get(), PS_PACK_LINEAR, from_frame, constants);
    const GpuTexture* from_float[4] = {half_float.get(), nullptr, nullptr, nullptr};
    EXPECT_EQ(draw_and_read(*device, PS_PACK_LINEAR, from_float, constants, W, H), picture);
}

TEST_F(D3D11DeviceTest, EveryPassReadsItsOwnConstantsAndItsFourSlots) {
    std::unique_ptr<D3D11Device> device = make_device();
    ASSERT_TRUE(device);
    constexpr uint32_t W = 16, H = 8;
    auto flat = [&](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> rgba(W * H * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
        auto texture = device->create_texture(W, H, FORMAT_RGBA8_UNORM, TextureUse::picture, "frame texture");
        device->upload(texture.get(), rgba.data(), W * 4);
        return texture;
    };
    auto every_pixel = [](const std::vector<uint8_t>& rgba, std::vector<uint8_t> expected) {
        if (rgba.empty()) return false;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            if (!std::equal(expected.begin(), expected.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i))) return false;
        }
        return true;
    };

    // The constant buffer is rewritten before every pass: two passes, two sets of rows.
    PassConstants first = make_pass_constants(RenderParams{}, W, H);
    first.c4[0] = 0.2f, first.c4[1] = 0.4f, first.c4[2] = 0.6f, first.c4[3] = 1.0f;
    PassConstants second = first;
    second.c1[0] = 1.0f, second.c1[1] = 0.0f, second.c1[2] = 0.8f, second.c1[3] = 0.4f;
    const GpuTexture* none[4] = {};
    EXPECT_TRUE(every_pixel(draw_and_read(*device, PS_Q, none, first, W, H), {51, 102, 153, 255}));
    EXPECT_TRUE(every_pixel(draw_and_read(*device, PS_A_COEFF, none, second, W, H), {255, 0, 204, 102}));

    // t0 red, t1 green, t2 blue, t3 the mask; an empty slot reads zero. (Checked before slots 1 and 3
    // are first filled: Wine 8 goes on sampling the last texture of a slot that is later bound empty.)
    auto red = flat(200, 1, 2);
    auto green = flat(3, 100, 4);
    auto blue = flat(5, 6, 50);
    auto mask = device->create_texture(W, H, FORMAT_R8_UNORM, TextureUse::mask, "mask texture");
    ASSERT_TRUE(mask);
    std::vector<uint8_t> mask_bytes(W * H, 30);
    ASSERT_TRUE(device->write_mask(mask.get(), mask_bytes.data()));
    const GpuTexture* gaps[4] = {red.get(), nullptr, blue.get(), nullptr};
    const std::vector<uint8_t> with_gaps = draw_and_read(*device, PS_REPAIR, gaps, first, W, H);
    ASSERT_FALSE(with_gaps.empty());
    EXPECT_TRUE(every_pixel(with_gaps, {200, 0, 50, 0}))
        << int(with_gaps[0]) << " " << int(with_gaps[1]) << " " << int(with_gaps[2]) << " " << int(with_gaps[3]);
    const GpuTexture* all[4] = {red.get(), green.get(), blue.get(), mask.get()};
    EXPECT_TRUE(every_pixel(draw_and_read(*device, PS_REPAIR, all, first, W, H), {200, 100, 50, 30}));
}

TEST_F(D3D11DeviceTest, TheMaskIsWrittenRowByRowPastTheMappedPitch) {
    std::unique_ptr<D3D11Device> device = make_device();
    ASSERT_TRUE(device);
    auto mask = device->create_texture(256, 256, FORMAT_R8_UNORM, TextureUse::mask, "mask texture");
    ASSERT_TRUE(mask);
    std::vector<uint8_t> bytes(256 * 256);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) bytes[y * 256 + x] = static_cast<uint8_t>((x * 3) ^ y);
    }
    ASSERT_TRUE(device->write_mask(mask.get(), bytes.data()));
    const GpuTexture* inputs[4] = {nullptr, nullptr, nullptr, mask.get()};
    const std::vector<uint8_t> view =
        draw_and_read(*device, PS_MASK_VIEW, inputs, make_pass_constants(RenderParams{}, 256, 256), 256, 256);
    ASSERT_EQ(view.size(), 256u * 256 * 4);
    std::vector<uint8_t> grey(256 * 256);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = view[i * 4];
    EXPECT_EQ(grey, bytes);
}

TEST_F(D3D11DeviceTest, TimestampsOfAFinishedRunAreReadWithoutWaiting) {
    std::unique_ptr<D3D11Device> device = make_device();
    ASSERT_TRUE(device);
    std::unique_ptr<GpuQuerySet> set = device->create_query_set();
    ASSERT_TRUE(set);
    TimestampReading reading;
    EXPECT_FALSE(device->timestamp_read(set.get(), &reading)) << "a set never issued has no reading";

    device->timestamp_begin(set.get());
    const GpuTexture* none[4] = {};
    const std::vector<uint8_t> rgba = draw_and_read(*device, PS_Q, none, make_pass_constants(RenderParams{}, 64, 64), 64, 64);
    ASSERT_FALSE(rgba.empty());
    device->timestamp_end(set.get());
    // The read never flushes: the end is submitted by the next map, as in the pipeline's next frame.
    bool read = false;
    for (int frame = 0; frame < 50 && !read; ++frame) {
        draw_and_read(*device, PS_Q, none, make_pass_constants(RenderParams{}, 8, 8), 8, 8);
        read = device->timestamp_read(set.get(), &reading);
    }
    ASSERT_TRUE(read);
    EXPECT_GT(reading.frequency, 0u);
    EXPECT_FALSE(reading.disjoint);
    EXPECT_GE(reading.end, reading.start);
}

// The portable pipeline over this device: cropping and scaling on upload, every pass of gpu_render (the
// device offers no one-sweep shortcut), the mask view, and the lagged timer.
TEST_F(D3D11DeviceTest, ThePipelineRunsItsPassesAndTimesThemOnTheDevice) {
    testing::StderrCapture capture;
    GpuPipeline* pipeline = gpu_create();
    ASSERT_TRUE(pipeline) << capture.text();
    ASSERT_EQ(
        gpu_device(pipeline)->draw_smoothing(nullptr, nullptr, nullptr, BoxRadii{1, 1}, 4, PassConstants{}, nullptr),
        false);

    // A 640 x 480 camera into 1280 x 720: the top and bottom eighths (red, blue) are cropped away.
    std::vector<uint8_t> camera(640 * 480 * 4);
    for (uint32_t y = 0; y < 480; ++y) {
        const uint8_t r = y < 60 ? 255 : 0, g = y >= 60 && y < 420 ? 255 : 0, b = y >= 420 ? 255 : 0;
        for (uint32_t x = 0; x < 640; ++x) {
            uint8_t* p = &camera[(y * 640 + x) * 4];
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    }
    ASSERT_TRUE(gpu_upload_frame(pipeline, camera.data(), 640, 480));
    std::vector<uint8_t> frame(1280 * 720 * 4);
    ASSERT_TRUE(gpu_read_unprocessed(pipeline, frame.data(), 1280, 720));
    // Rows 60 to 419 of the camera fill the frame; the edge rows sample across the crop line, linearly.
    auto pixel = [&](uint32_t y) {
        const uint8_t* p = &frame[(y * 1280 + 640) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    for (uint32_t y : {2u, 360u, 717u}) EXPECT_EQ(pixel(y), (std::vector<int>{0, 255, 0, 255})) << "row " << y;
    EXPECT_GT(pixel(0)[0], 0);
    EXPECT_LT(pixel(0)[0], 128);
    EXPECT_EQ(pixel(0)[2], 0);
    EXPECT_GT(pixel(719)[2], 0);
    EXPECT_LT(pixel(719)[2], 128);
    EXPECT_EQ(pixel(719)[0], 0);

    // At the output size the frame is uploaded as it is; these shaders' PSFinal hands it through, and
    // PSMaskView shows the empty mask slot as black.
    const std::vector<uint8_t> picture = pattern(1280, 720);
    std::vector<uint8_t> processed(1280 * 720 * 4);
    for (int n = 0; n < 14; ++n) {
        ASSERT_TRUE(gpu_upload_frame(pipeline, picture.data(), 1280, 720));
        ASSERT_TRUE(gpu_render(pipeline, RenderParams{}));
        ASSERT_TRUE(gpu_read_processed(pipeline, processed.data(), 1280, 720));
    }
    EXPECT_EQ(processed, picture);
    std::vector<uint8_t> mask_view(1280 * 720 * 4);
    ASSERT_TRUE(gpu_read_mask_view(pipeline, mask_view.data(), 1280, 720));
    EXPECT_EQ((std::vector<int>{mask_view[0], mask_view[1], mask_view[2], mask_view[3]}),
              (std::vector<int>{0, 0, 0, 255}));
    // Samples from the 4th frame on, the median from the 8th sample: 14 frames give 11 samples.
    EXPECT_GT(gpu_frame_ms(pipeline), 0.0);
    gpu_destroy(pipeline);
    EXPECT_EQ(testing::count_of(capture.text(), "[lumora error]"), 0u);
}

TEST_F(D3D11DeviceTest, AShaderFileThatCannotBeUsedGivesOneLineAndNoDevice) {
    const std::string plumbing = read_text(PLUMBING);
    ASSERT_FALSE(plumbing.empty());
    // A syntax error fails every entry point (the whole file is parsed each time); a pixel entry point
    // without its output semantic fails only when it is the one compiled.
    auto broken = [&](const std::string& entry) {
        std::string text = plumbing;
        const size_t at = text.find(" " + entry + "(");
        const size_t semicolon = text.find(';', at);
        text.erase(semicolon, 1);
        return text;
    };
    auto without_semantic = [&](const std::string& entry) {
        std::string text = plumbing;
        const size_t at = text.find(" " + entry + "(");
        const size_t semantic = text.find(" : SV_Target", at);
        text.erase(semantic, std::string(" : SV_Target").size());
        return text;
    };
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumora_d3d11_shaders";
    std::filesystem::create_directories(folder);
    const struct {
        const char* name;
        std::string text;  // empty: no file
        std::string line;
        const char* not_compiled;  // an entry point after the failing one, which must not be named
    } cases[] = {
        {"missing", "", "[lumora error] lumora gpu: cannot read ", nullptr},
        {"vertex", broken("VSFullscreen"), "[lumora error] lumora gpu: VSFullscreen (vs_5_0) failed to compile: ",
         "PSPackLinear"},
        {"third pixel shader", without_semantic("PSBox"), "[lumora error] lumora gpu: PSBox (ps_5_0) failed to compile: ",
         "PSACoeff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / (std::string(c.name) + ".hlsl")).string();
        std::filesystem::remove(path);
        if (!c.text.empty()) std::ofstream(path, std::ios::binary) << c.text;
        d3d11_set_shader_file_for_testing(path.c_str());
        testing::StderrCapture capture;
        EXPECT_FALSE(make_gpu_device());
        const std::string text = capture.text();
        EXPECT_EQ(testing::count_of(text, "[lumora error]"), 1u) << text;
        EXPECT_EQ(testing::count_of(text, c.line), 1u) << text;
        if (c.text.empty()) {
            EXPECT_EQ(testing::count_of(text, "cannot read " + path + "\n"), 1u) << text;
        }
        if (c.not_compiled) {
            EXPECT_EQ(testing::count_of(text, c.not_compiled), 0u) << text;
        }
        EXPECT_EQ(testing::count_of(text, "pixel shaders compiled"), 0u) << text;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumora
