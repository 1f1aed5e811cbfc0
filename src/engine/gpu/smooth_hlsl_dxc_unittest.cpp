// smooth.hlsl through Microsoft's DXC compiler (dxcompiler.dll and dxil.dll from the onnxruntime-node
// package, set up beside this program), run under Wine without a display. Every entry point compiles at
// shader model 6 with warnings as errors. That is a stricter check than the vs_5_0 / ps_5_0 compile that
// D3DCompile makes at run time on Windows, not the same compile; Wine's own HLSL compiler cannot compile
// the file at all, and Debian has no fxc-style compiler.
#include <gtest/gtest.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/gpu_device.h"

// The few DXC interfaces used here (the legacy IDxcCompiler / IDxcLibrary pair), declared as dxcapi.h
// declares them; the MinGW headers have no dxcapi.h.
struct DxcDefine {
    // No test passes a macro: compile() hands over a null define list with a count of 0.
    LPCWSTR Name;
    LPCWSTR Value;
};
// Calls go through the vtable, so the order and number of virtual functions here are part of the
// binary interface. GetBufferPointer has to be the first slot after the three of IUnknown.
MIDL_INTERFACE("8BA5FB08-5195-40e2-AC58-0D989C3A0102")
IDxcBlob : public IUnknown {
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};
MIDL_INTERFACE("7f61fc7d-950d-467f-b3e3-3c02fb49187c")
IDxcIncludeHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE LoadSource(LPCWSTR file_name, IDxcBlob * *source) = 0;
};
// Deriving from IDxcBlob is what lets compile() read an error text through the inherited pointer
// and size getters.
MIDL_INTERFACE("7241d424-2646-4191-97c0-98e96e42fc68")
IDxcBlobEncoding : public IDxcBlob {
    virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL * known, UINT32 * code_page) = 0;
};
// Only CreateBlobWithEncodingFromPinned and CreateIncludeHandler are called. The other functions
// hold their places in the vtable: remove one and each later call lands in the wrong function of
// the DLL.
MIDL_INTERFACE("e5204dc7-d18c-4c3c-bdfb-851673980fe7")
IDxcLibrary : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetMalloc(IMalloc * malloc) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob * blob, UINT32 offset, UINT32 length,
                                                         IDxcBlob * *result) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromFile(LPCWSTR file, UINT32 * code_page,
                                                         IDxcBlobEncoding * *blob) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingFromPinned(LPCVOID text, UINT32 size, UINT32 code_page,
                                                                       IDxcBlobEncoding * *blob) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingOnHeapCopy(LPCVOID text, UINT32 size, UINT32 code_page,
                                                                       IDxcBlobEncoding * *blob) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobWithEncodingOnMalloc(LPCVOID text, IMalloc * malloc, UINT32 size,
                                                                     UINT32 code_page, IDxcBlobEncoding * *blob) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateIncludeHandler(IDxcIncludeHandler * *result) = 0;
};
// Carries the outcome of the compile itself, which is separate from the HRESULT of the Compile
// call that hands this object out.
MIDL_INTERFACE("CEDB484A-D4E9-445A-B991-CA21CA157DC2")
IDxcOperationResult : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT * status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob * *result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding * *errors) = 0;
};
MIDL_INTERFACE("8c210bf3-011f-4422-8d70-6f9acb8db617")
IDxcCompiler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob * source, LPCWSTR source_name, LPCWSTR entry_point,
                                              LPCWSTR target, LPCWSTR * arguments, UINT32 argument_count,
                                              const DxcDefine* defines, UINT32 define_count,
                                              IDxcIncludeHandler* include_handler, IDxcOperationResult** result) = 0;
};
// The MinGW headers need this for __uuidof to work on the two interfaces requested from
// DxcCreateInstance. The bytes repeat the MIDL_INTERFACE strings above and have to stay equal to
// them.
__CRT_UUID_DECL(IDxcLibrary, 0xe5204dc7, 0xd18c, 0x4c3c, 0xbd, 0xfb, 0x85, 0x16, 0x73, 0x98, 0x0f, 0xe7)
__CRT_UUID_DECL(IDxcCompiler, 0x8c210bf3, 0x011f, 0x4422, 0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17)

namespace lumora {
namespace {

using Microsoft::WRL::ComPtr;

// Class ids name the object to create and are not the interface ids above; DxcCreateInstance takes
// one of each.
constexpr CLSID CLSID_DXC_COMPILER = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
constexpr CLSID CLSID_DXC_LIBRARY = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};
using CreateInstance = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string and no error, so callers check for an empty text or for a failed find.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Turns each char into one wchar_t without decoding, which is right for ASCII text such as entry
// point names and targets.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// `messages` may hold text even when `ok` is true, and it also takes a short fixed sentence when
// the compiler could not be called.
struct Compiled {
    bool ok = false;
    std::string messages;  // errors and warnings
};

// Loads the DLL and creates the compiler and library objects once for the whole suite; the tests
// share them through static members and reach them only by way of compile().
class Dxc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module_ = LoadLibraryW(L"dxcompiler.dll");
        // Returning early leaves both pointers null. Each test asserts on them first, so a missing
        // DLL shows up as a failed test with a message and not as a crash.
        if (!module_) return;
        auto create = reinterpret_cast<CreateInstance>(reinterpret_cast<void*>(GetProcAddress(module_, "DxcCreateInstance")));
        if (!create) return;
        // The HRESULTs are not looked at here; the tests judge success by whether the pointers
        // were filled in.
        create(CLSID_DXC_COMPILER, __uuidof(IDxcCompiler), reinterpret_cast<void**>(compiler_.GetAddressOf()));
        create(CLSID_DXC_LIBRARY, __uuidof(IDxcLibrary), reinterpret_cast<void**>(library_.GetAddressOf()));
    }
    static void TearDownTestSuite() {
        // Releases the objects while the DLL is certainly loaded. Left to the static destructors,
        // Release would run during process exit.
        compiler_.Reset();
        library_.Reset();
    }

    // Compiles `entry` of `source` (named `name`, so messages carry it) for `target`, warnings as errors.
    static Compiled compile(const std::string& source, const std::string& name, const char* entry, const char* target) {
        Compiled result;
        ComPtr<IDxcBlobEncoding> blob;
        ComPtr<IDxcIncludeHandler> includes;
        // "Pinned" means the blob points at the bytes of `source` and does not copy them, so
        // `source` has to stay alive and unchanged until the compile is done. The caller's
        // reference sees to that.
        if (FAILED(library_->CreateBlobWithEncodingFromPinned(source.data(), static_cast<UINT32>(source.size()), CP_UTF8,
                                                              &blob)) ||
            FAILED(library_->CreateIncludeHandler(&includes))) {
            result.messages = "no source blob";
            return result;
        }
        // The array is not const because Compile takes a plain LPCWSTR pointer. Its length is
        // repeated as the literal 2 in the call below, so an added argument needs that number
        // raised too.
        LPCWSTR arguments[] = {L"-WX", L"-O3"};
        ComPtr<IDxcOperationResult> operation;
        // Named variables, because the c_str() pointers must stay valid throughout the Compile
        // call.
        const std::wstring wide_name = wide(name), wide_entry = wide(entry), wide_target = wide(target);
        // A failure here concerns the call. A shader with errors normally still returns success
        // here and reports its fate through `operation`.
        if (FAILED(compiler_->Compile(blob.Get(), wide_name.c_str(), wide_entry.c_str(), wide_target.c_str(), arguments,
                                      2, nullptr, 0, includes.Get(), &operation))) {
            result.messages = "Compile refused the call";
            return result;
        }
        // Starting from E_FAIL makes a failing GetStatus count as a failed compile.
        HRESULT status = E_FAIL;
        operation->GetStatus(&status);
        ComPtr<IDxcBlobEncoding> errors;
        // Read whatever the status is, since the buffer carries warnings as well as errors.
        if (SUCCEEDED(operation->GetErrorBuffer(&errors)) && errors && errors->GetBufferSize() > 0) {
            result.messages.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
        }
        ComPtr<IDxcBlob> code;
        // The chain stops at the first failure, so the code is requested only after a good status,
        // and an empty result does not pass as compiled.
        result.ok = SUCCEEDED(status) && SUCCEEDED(operation->GetResult(&code)) && code && code->GetBufferSize() > 0;
        return result;
    }

    static inline HMODULE module_ = nullptr;
    static inline ComPtr<IDxcCompiler> compiler_;
    static inline ComPtr<IDxcLibrary> library_;
};

TEST_F(Dxc, EveryEntryPointOfSmoothHlslCompilesAtShaderModel6WithWarningsAsErrors) {
    // An ASSERT, because compile() would otherwise call through a null pointer.
    ASSERT_TRUE(compiler_ && library_) << "dxcompiler.dll beside the test program (scripts/setup --windows)";
    const std::string source = read_file(LUMORA_SHADER_PATH);
    ASSERT_FALSE(source.empty()) << LUMORA_SHADER_PATH;

    const Compiled vertex = compile(source, LUMORA_SHADER_PATH, "VSFullscreen", "vs_6_0");
    EXPECT_TRUE(vertex.ok) << vertex.messages;
    // With -WX a warning already fails the compile; this would also catch one that was printed
    // without failing it.
    EXPECT_EQ(vertex.messages.find("warning"), std::string::npos) << vertex.messages;
    // EXPECT inside the loop lets one run report all the entry points that fail, not just the
    // first.
    for (const char* entry : PIXEL_SHADER_ENTRY_POINTS) {
        const Compiled pixel = compile(source, LUMORA_SHADER_PATH, entry, "ps_6_0");
        EXPECT_TRUE(pixel.ok) << entry << ": " << pixel.messages;
    }
}

// The check itself: a typo in one entry point fails that entry point, named with its line.
TEST_F(Dxc, ATypoIsReportedWithItsLine) {
    ASSERT_TRUE(compiler_ && library_);
    std::string source = read_file(LUMORA_SHADER_PATH);
    // The parenthesis keeps a longer name that merely begins with PSRepair from matching.
    const size_t entry = source.find("PSRepair(");
    ASSERT_NE(entry, std::string::npos);
    const size_t statement = source.find("return", entry);
    ASSERT_NE(statement, std::string::npos);
    // Both words have six letters and no newline, so `statement` still marks the same place when
    // the lines are counted below.
    source.replace(statement, 6, "retrun");
    const int line = 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(statement), '\n'));

    // A short source name in place of the full path makes the expected prefix predictable, for
    // example "smooth.hlsl:42:".
    const Compiled broken = compile(source, "smooth.hlsl", "PSRepair", "ps_6_0");
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.messages.find("smooth.hlsl:" + std::to_string(line) + ":"), std::string::npos) << broken.messages;
}

// Warnings count as errors: an implicit truncation, which compiles with a warning, fails.
TEST_F(Dxc, AWarningFailsTheCompile) {
    ASSERT_TRUE(compiler_ && library_);
    std::string source = read_file(LUMORA_SHADER_PATH);
    const size_t entry = source.find("PSPackLinear(");
    ASSERT_NE(entry, std::string::npos);
    // The first brace after the name is taken as the start of the function body.
    const size_t body = source.find('{', entry);
    ASSERT_NE(body, std::string::npos);
    // Sample yields four components and float2 takes two, which is the implicit truncation. The
    // inserted line relies on the shader having t0, s0 and a parameter `i` with a `uv` member.
    source.insert(body + 1, "\n    float2 truncated = t0.Sample(s0, i.uv);\n");

    const Compiled warned = compile(source, "smooth.hlsl", "PSPackLinear", "ps_6_0");
    EXPECT_FALSE(warned.ok);
    // Ties the failure to the inserted line; another compile error would also make `ok` false.
    EXPECT_NE(warned.messages.find("truncation"), std::string::npos) << warned.messages;
}

}  // namespace
}  // namespace lumora
