// The test picture's codec on Windows: the Windows Imaging Component, reading from memory with the
// decoder of the sniffed format only (so WIC's other formats, TIFF, ICO, DDS and the like, stay out).
#include "capture/test_image_codec.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

namespace lumora {
namespace {

using Microsoft::WRL::ComPtr;

// COM for the length of one decode when the calling thread has not started it. A thread already in a
// single-threaded apartment keeps it (RPC_E_CHANGED_MODE): the imaging factory works there as well.
// Every successful CoInitializeEx, S_FALSE included, is balanced; a failed one is not.
class ComForThisCall {
public:
    ComForThisCall() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComForThisCall() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComForThisCall(const ComForThisCall&) = delete;
    ComForThisCall& operator=(const ComForThisCall&) = delete;
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

const GUID& container_of(PictureFormat format) {
    switch (format) {
        case PictureFormat::Jpeg: return GUID_ContainerFormatJpeg;
        case PictureFormat::Png: return GUID_ContainerFormatPng;
        case PictureFormat::Bmp: return GUID_ContainerFormatBmp;
        case PictureFormat::Gif: break;
    }
    return GUID_ContainerFormatGif;
}

// Every COM reference lives in this function's scope, so all are released before COM is undone.
bool decode_with_wic(PictureFormat format, const uint8_t* data, size_t size, const PictureSizeCheck& size_allowed,
                     std::vector<uint8_t>& rgba, uint32_t* width, uint32_t* height) {
    if (size > MAXDWORD) return false;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
        return false;
    }
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size)))) {
        return false;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(factory->CreateDecoder(container_of(format), nullptr, &decoder)) ||
        FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)) ||
        FAILED(decoder->GetFrame(0, &frame))) {
        return false;
    }
    UINT frame_width = 0;
    UINT frame_height = 0;
    if (FAILED(frame->GetSize(&frame_width, &frame_height)) || !size_allowed(frame_width, frame_height)) {
        return false;
    }
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom))) {
        return false;
    }
    UINT converted_width = 0;
    UINT converted_height = 0;
    if (FAILED(converter->GetSize(&converted_width, &converted_height)) || converted_width != frame_width ||
        converted_height != frame_height) {
        return false;
    }
    const UINT stride = frame_width * 4;
    rgba.assign(size_t{stride} * frame_height, 0);
    const WICRect whole = {0, 0, static_cast<INT>(frame_width), static_cast<INT>(frame_height)};
    if (FAILED(converter->CopyPixels(&whole, stride, static_cast<UINT>(rgba.size()), rgba.data()))) return false;
    *width = frame_width;
    *height = frame_height;
    return true;
}

}  // namespace

bool decode_picture(PictureFormat format, const uint8_t* data, size_t size, const PictureSizeCheck& size_allowed,
                    std::vector<uint8_t>& rgba, uint32_t* width, uint32_t* height) {
    const ComForThisCall com;
    if (!com.usable()) return false;
    return decode_with_wic(format, data, size, size_allowed, rgba, width, height);
}

}  // namespace lumora
