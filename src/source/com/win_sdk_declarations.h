// win_sdk_declarations - the Media Foundation declarations that mingw-w64's headers lack, written once for
// the Windows host of the Lumora camera (lumo-source.dll) and the engine's virtual camera.
//
// Each declaration is transcribed from the Windows SDK (10.0.22000 and later) as Microsoft publishes it:
//   IMFMediaStream2                  um/mfidl.h: IMFMediaStream plus SetStreamState and GetStreamState,
//                                    IID {C5BC37D6-75C7-46A1-A132-81B5F723C20F}
//   MF_DEVICESTREAM_STREAM_ID,       um/mfidl.h, stream descriptor attributes read by the Frame Server
//   MF_DEVICESTREAM_STREAM_CATEGORY,
//   MF_DEVICESTREAM_FRAMESERVER_SHARED
//   MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES  um/mfapi.h, with MFFrameSourceTypes_Color = 1
//   IMFVirtualCamera, its three     um/mfvirtualcamera.h: IMFAttributes plus eleven methods in this order,
//   enumerations, MFCreateVirtualCamera   IID {1C08A864-EF6C-4C75-AF59-5F2D68DA9563}; the function lives in
//                                    mfsensorgroup.dll (Windows 11), which callers load at run time
// Only the slots are relied on for the interfaces we call or implement; a method nobody calls still keeps
// its place so that the table's layout is the system's.
//
// Threads: declarations only. Owns: nothing.
#pragma once

#include <windows.h>
#include <devpropdef.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfobjects.h>

// ---- um/mfidl.h --------------------------------------------------------------------------------------------

#ifndef __IMFMediaStream2_INTERFACE_DEFINED__
#define __IMFMediaStream2_INTERFACE_DEFINED__
inline constexpr IID IID_IMFMediaStream2 = {0xC5BC37D6, 0x75C7, 0x46A1, {0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F}};
struct IMFMediaStream2 : public IMFMediaStream {
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) = 0;
};
__CRT_UUID_DECL(IMFMediaStream2, 0xC5BC37D6, 0x75C7, 0x46A1, 0xA1, 0x32, 0x81, 0xB5, 0xF7, 0x23, 0xC2, 0x0F)
#endif

inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = {
    0x11BD5120, 0xD124, 0x446B, {0x88, 0xE6, 0x17, 0x06, 0x02, 0x57, 0xFF, 0xF9}};
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939E7B8, 0xA62E, 0x4579, {0xB6, 0x74, 0xD4, 0x07, 0x3D, 0xFA, 0xBB, 0xBA}};
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1CB378E9, 0xB279, 0x41D4, {0xAF, 0x97, 0x34, 0xA2, 0x43, 0xE6, 0x83, 0x20}};

// ---- um/mfapi.h --------------------------------------------------------------------------------------------

inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145FD1, 0x1B2B, 0x423C, {0x80, 0x01, 0x2B, 0x68, 0x33, 0xED, 0x35, 0x88}};
inline constexpr UINT32 MFFrameSourceTypes_Color = 0x0001;

// ---- um/mfvirtualcamera.h ----------------------------------------------------------------------------------

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

struct IMFCameraSyncObject;  // only named by two methods that Lumora never calls

inline constexpr IID IID_IMFVirtualCamera = {0x1C08A864, 0xEF6C, 0x4C75, {0xAF, 0x59, 0x5F, 0x2D, 0x68, 0xDA, 0x95, 0x63}};
struct IMFVirtualCamera : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR device_source_info) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* key, DEVPROPTYPE type, const BYTE* data,
                                                  ULONG data_bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entry_name, LPCWSTR subkey_path, DWORD reg_type,
                                                       const BYTE* data, ULONG data_bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID property_set, ULONG property_id, ULONG property_flags,
                                                         void* payload, ULONG payload_bytes, void* data,
                                                         ULONG data_bytes, ULONG* data_written) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID event_set, ULONG event_id, ULONG event_flags,
                                                      HANDLE event_handle, IMFCameraSyncObject** sync_object) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID event_set, ULONG event_id, ULONG event_flags,
                                                          HANDLE semaphore_handle, LONG semaphore_adjustment,
                                                          IMFCameraSyncObject** sync_object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

// MFCreateVirtualCamera as exported by mfsensorgroup.dll.
using MFCreateVirtualCameraFunction = HRESULT(STDAPICALLTYPE*)(MFVirtualCameraType type,
                                                               MFVirtualCameraLifetime lifetime,
                                                               MFVirtualCameraAccess access, LPCWSTR friendly_name,
                                                               LPCWSTR source_id, const GUID* categories,
                                                               ULONG category_count, IMFVirtualCamera** camera);
