// source_class - the media source's COM class: registered by lumo-source.dll, named by the engine when it
// creates the virtual camera. One definition for both.
#pragma once

#define LUMORA_SOURCE_CLASS_TEXT L"{6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68}"

namespace lumora {

inline constexpr wchar_t SOURCE_CLASS_TEXT[] = LUMORA_SOURCE_CLASS_TEXT;
// Under HKEY_LOCAL_MACHINE, in the 64-bit view.
inline constexpr wchar_t SOURCE_CLASS_KEY[] = L"SOFTWARE\\Classes\\CLSID\\" LUMORA_SOURCE_CLASS_TEXT;
inline constexpr wchar_t SOURCE_SERVER_KEY[] = L"SOFTWARE\\Classes\\CLSID\\" LUMORA_SOURCE_CLASS_TEXT L"\\InprocServer32";

}  // namespace lumora
