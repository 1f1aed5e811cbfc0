// Test JPEG files written by the Windows Imaging Component's encoder.
#include "capture/fake_pictures.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>

namespace lumora::testing {
namespace {

using Microsoft::WRL::ComPtr;

// Returns the finished JPEG file, or an empty vector as soon as a checked step fails. COM must be
// started on the thread; the ComPtrs are released on return, before encode_jpeg ends COM.
std::vector<uint8_t> encode_with_wic(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int quality,
                                     bool full_colour) {
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // The order matters: later calls use objects made by earlier ones, and || stops at the first
    // failure. TRUE lets the stream free its memory block on its last release.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options))) {
        return {};
    }
    PROPBAG2 names[2] = {};
    names[0].pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    names[1].pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
    VARIANT values[2];
    VariantInit(&values[0]);
    VariantInit(&values[1]);
    values[0].vt = VT_R4;
    // WIC takes the quality as 0 to 1, so 85 becomes 0.85.
    values[0].fltVal = static_cast<float>(quality) / 100.0f;
    values[1].vt = VT_UI1;
    values[1].bVal = static_cast<BYTE>(full_colour ? WICJpegYCrCbSubsampling444 : WICJpegYCrCbSubsampling420);
    // The options go in before frame->Initialize, which takes them. Two separate writes keep a
    // refused one from holding back the other.
    options->Write(1, &names[0], &values[0]);
    options->Write(1, &names[1], &values[1]);  // an encoder without the option keeps its own sampling
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat may replace format with the nearest one the encoder supports; the bytes built
    // below are BGR, so another answer ends the attempt.
    if (FAILED(frame->Initialize(options.Get())) || FAILED(frame->SetSize(width, height)) ||
        FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        return {};
    }
    const UINT stride = width * 3;
    std::vector<uint8_t> bgr(size_t{stride} * height);
    // Swaps red and blue and drops alpha: RGBA 10, 20, 30, 255 becomes 30, 20, 10.
    for (size_t pixel = 0; pixel < size_t{width} * height; ++pixel) {
        bgr[pixel * 3] = rgba[pixel * 4 + 2];
        bgr[pixel * 3 + 1] = rgba[pixel * 4 + 1];
        bgr[pixel * 3 + 2] = rgba[pixel * 4];
    }
    // The frame is committed before the encoder; the stream holds the whole file only after both.
    if (FAILED(frame->WritePixels(height, stride, static_cast<UINT>(bgr.size()), bgr.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
        return {};
    }
    STATSTG stat = {};
    HGLOBAL memory = nullptr;
    // The length comes from Stat because the memory block can be larger than the data written to
    // it.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(stream.Get(), &memory))) return {};
    std::vector<uint8_t> jpeg(static_cast<size_t>(stat.cbSize.QuadPart));
    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr) return {};
    std::memcpy(jpeg.data(), bytes, jpeg.size());
    GlobalUnlock(memory);
    return jpeg;
}

}  // namespace

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, int quality,
                                 bool full_colour, bool progressive) {
    if (progressive) {
        ADD_FAILURE() << "WIC writes no progressive JPEG files";
        return {};
    }
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::vector<uint8_t> jpeg = encode_with_wic(rgba, width, height, quality, full_colour);
    // Balances a start that succeeded, S_FALSE included; a failed one must not be undone.
    if (SUCCEEDED(com)) CoUninitialize();
    EXPECT_FALSE(jpeg.empty()) << "the WIC JPEG encoder failed";
    return jpeg;
}

}  // namespace lumora::testing
