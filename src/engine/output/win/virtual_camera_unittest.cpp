// The Windows virtual camera under Wine: its start, stop and failure paths against a stand-in for
// MFCreateVirtualCamera (Windows 11's camera does not exist here), and the engine's lumo_start on the
// test picture through lumora-engine.dll with lumo-source.dll registered by regsvr32 and without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumora_api.h"
#include "output/virtual_camera.h"
#include "output/win/virtual_camera_testing.h"
#include "testing/engine_test_support.h"
#include "testing/test_process.h"
#include "win_sdk_declarations.h"

namespace lumora {
namespace {

using testing::StderrCapture;

// Builds the path from the folder of the running test program, so the libraries are found whatever
// the working directory is.
std::filesystem::path beside_this(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, length)).parent_path() / name;
}

// regsvr32 /s [/u] lumo-source.dll; its exit code.
int regsvr32(bool unregister) {
    // The tool is started by its full path in the system folder, so the search path plays no part
    // in which one runs.
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    std::vector<std::string> args = {(std::filesystem::path(std::wstring(system, length)) / L"regsvr32.exe").string(),
                                     "/s"};
    if (unregister) args.push_back("/u");
    args.push_back(beside_this(L"lumo-source.dll").string());
    testing::ChildProcess child = testing::ChildProcess::start(args);
    // A process that could not be started gives -1, which the callers' comparison with 0 reports
    // as a failure.
    return child.valid() ? child.wait() : -1;
}

// A virtual camera that records what is asked of it.
class FakeCamera final : public IMFVirtualCamera {
public:
    // The recorded calls in order. Tests compare the whole list, so an unexpected extra call fails
    // them as well as a missing one.
    std::vector<std::string> calls;
    // What Start answers; the call is recorded either way.
    HRESULT start_result = S_OK;
    // Begins at one, for the reference that a successful creation hands to its caller.
    LONG references = 1;

    // Offers no other interface; the out pointer is cleared as COM asks of a failed query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Nothing is deleted at zero, so a test can still read the count and the calls after the last
    // release.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }  // lives on the test's stack

    // The attribute half of the interface, present because the class must implement every pure
    // virtual method. These methods refuse without recording, so a call to one would not show up
    // in calls.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID, MF_ATTRIBUTE_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID, REFPROPVARIANT, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID, UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID, double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID, LPWSTR, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID, UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID, UINT64) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID, const UINT8*, UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockStore() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes*) override { return E_NOTIMPL; }

    // From here on come the camera's own methods, which record their name and, apart from Start,
    // succeed.
    HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR) override { return record("AddDeviceSourceInfo"); }
    HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*, ULONG) override {
        return record("AddProperty");
    }
    HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) override {
        return record("AddRegistryEntry");
    }
    HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) override {
        // A start with a callback gets its own name, so the expected "Start" also proves that
        // virtual_camera_start passed null.
        record(callback == nullptr ? "Start" : "Start(callback)");
        return start_result;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return record("Stop"); }
    HRESULT STDMETHODCALLTYPE Remove() override { return record("Remove"); }
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource**) override { return record("GetMediaSource"); }
    HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG, ULONG*) override {
        return record("SendCameraProperty");
    }
    HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override {
        return record("CreateSyncEvent");
    }
    HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject**) override {
        return record("CreateSyncSemaphore");
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return record("Shutdown"); }

private:
    // Returns S_OK so that a method can record and answer in one statement.
    HRESULT record(const char* call) {
        calls.push_back(call);
        return S_OK;
    }
};

// What the stand-in for MFCreateVirtualCamera was asked and answers.
struct Creation {
    // Counts creations, which shows whether a second start made another camera.
    int calls = 0;
    // The arguments of the latest creation as one comma-separated text, so a single comparison
    // checks them all.
    std::wstring arguments;
    // The answer to give; a failure code also withholds the camera.
    HRESULT result = S_OK;
    // Not owned: the camera belongs to the fixture or to the test body and must outlive its use.
    FakeCamera* camera = nullptr;
};
// fake_create is passed as a bare function pointer with no context argument, so it finds its
// record through this global. It must be set before any creation.
Creation* creation = nullptr;

// Stands in for the system function: notes the call in the current Creation, then hands out the
// prepared camera or null according to the chosen result. It adds no reference, because the
// camera's count already includes the caller's.
HRESULT STDAPICALLTYPE fake_create(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                                   MFVirtualCameraAccess access, LPCWSTR name, LPCWSTR source, const GUID* categories,
                                   ULONG category_count, IMFVirtualCamera** camera) {
    ++creation->calls;
    creation->arguments = std::to_wstring(type) + L"," + std::to_wstring(lifetime) + L"," + std::to_wstring(access) +
                          L"," + name + L"," + source + L"," + (categories == nullptr ? L"null" : L"list") + L"," +
                          std::to_wstring(category_count);
    *camera = SUCCEEDED(creation->result) ? creation->camera : nullptr;
    return creation->result;
}

class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        creation = &creation_;
        creation_.camera = &camera_;
        set_virtual_camera_factory_for_testing(fake_create);
        ASSERT_EQ(regsvr32(false), 0);
    }
    void TearDown() override {
        // Comes first, while camera_ still exists: a test that ended early may have left it live,
        // and the global pointer to it would otherwise outlast the fixture.
        virtual_camera_stop();
        set_virtual_camera_factory_for_testing(nullptr);
        creation = nullptr;
        regsvr32(true);
    }

    Creation creation_;
    FakeCamera camera_;
};

TEST_F(VirtualCameraTest, StartCreatesOneSessionCameraNamedLumoraAndStopShutsItDown) {
    // Capturing starts before the first call, so the comparison at the end covers every line
    // logged during the test.
    StderrCapture log;
    // A marker text that shows a successful start leaves the caller's string alone.
    std::string error = "unchanged";
    ASSERT_TRUE(virtual_camera_start(&error));
    EXPECT_EQ(error, "unchanged");
    // In order: type, lifetime and access as numbers, the camera name, the class of the media
    // source, no category list and a count of 0.
    EXPECT_EQ(creation_.arguments, L"0,0,0,Lumora,{6A1F3E52-9B07-4D8C-A2E5-31F09C7B4D68},null,0");
    // The live camera makes the second start return true at once, without another creation or
    // another Start.
    EXPECT_TRUE(virtual_camera_start(&error)) << "already live";
    EXPECT_EQ(creation_.calls, 1);
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"Start"}));

    virtual_camera_stop();
    virtual_camera_stop();  // nothing live: no call, no line
    EXPECT_EQ(camera_.calls, (std::vector<std::string>{"Start", "Stop", "Shutdown"}));
    // Creation brought the count to 1 and the stop released it once; any other value would mean a
    // leak or a double release.
    EXPECT_EQ(camera_.references, 0) << "the one reference kept is released";
    EXPECT_EQ(log.text(), "[lumora info] lumora host: \"Lumora\" is live\n[lumora info] lumora host: camera removed\n");
}

TEST_F(VirtualCameraTest, FailuresGiveTheirSentenceAndLeaveNoCamera) {
    struct Case {
        HRESULT create_result, start_result;
        const char* sentence;
        std::vector<std::string> calls;
    };
    // The first case fails in the creation, so the camera is never touched. The second fails in
    // Start, after which the camera is shut down but not stopped, as it never ran. The codes
    // appear in lower case because the sentence formats them with %08lx.
    const Case cases[] = {
        {static_cast<HRESULT>(0x80070005), S_OK, "Could not create the virtual camera (hr=0x80070005).", {}},
        {S_OK, static_cast<HRESULT>(0xC00D3E85), "Could not start the virtual camera (hr=0xc00d3e85).",
         {"Start", "Shutdown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        // A new camera per case, so calls and references start afresh; it hides nothing from the
        // fixture, whose record is pointed at it next.
        FakeCamera camera;
        creation_.camera = &camera;
        creation_.result = c.create_result;
        camera.start_result = c.start_result;
        StderrCapture log;
        std::string error;
        EXPECT_FALSE(virtual_camera_start(&error));
        EXPECT_EQ(error, c.sentence);
        // If a failed start had kept the camera, this would add Stop to the recorded calls.
        virtual_camera_stop();  // nothing is live
        EXPECT_EQ(camera.calls, c.calls);
        // After a failed creation the count stays at 1, since the camera was never handed out;
        // after a failed Start the one reference has been released.
        EXPECT_EQ(camera.references, c.create_result == S_OK ? 0 : 1);
        EXPECT_EQ(log.text(), std::string("[lumora error] lumora host: ") + c.sentence + "\n");
    }
}

TEST_F(VirtualCameraTest, AnUnregisteredSourceIsReportedWithoutCreatingACamera) {
    // Undoes the registration made in SetUp.
    ASSERT_EQ(regsvr32(true), 0);
    EXPECT_FALSE(driver_registered());
    StderrCapture log;
    std::string error;
    EXPECT_FALSE(virtual_camera_start(&error));
    EXPECT_EQ(error, "The Lumora camera driver is not registered. Reinstall Lumora.");
    // The registration check comes before the creation, so the factory is not reached.
    EXPECT_EQ(creation_.calls, 0);
    // This failure goes to the caller through the error text alone; the creation and start
    // failures are also logged.
    EXPECT_EQ(log.text(), "");
    // Registering again shows that driver_registered reads the current state on each call and
    // keeps no earlier answer.
    ASSERT_EQ(regsvr32(false), 0);
    EXPECT_TRUE(driver_registered());
}

// The product library, as the control application uses it: on the test picture, a run ends at the
// virtual camera, which Wine does not have (no mfsensorgroup.dll: ERROR_MOD_NOT_FOUND).
TEST(EngineVirtualCamera, LumoStartOnTheTestPictureEndsWithTheVirtualCameraSentence) {
    // Set before the engine is loaded and cleared at the end, so the picture does not stay set for
    // later tests in this process.
    const std::string picture = std::string(LUMORA_TEST_DATA_DIR) + "/astronaut.png";
    testing::set_environment("LUMORA_TEST_IMAGE", picture.c_str());
    HMODULE engine = ::LoadLibraryW(beside_this(L"lumora-engine.dll").c_str());
    ASSERT_NE(engine, nullptr);
    using AnyFunction = void (*)();
    // The lookup yields an untyped function pointer and each cast below supplies the signature.
    // The compiler cannot check these against the library, so they must follow any change to the
    // exported functions.
    auto resolve = [&](const char* name) { return reinterpret_cast<AnyFunction>(::GetProcAddress(engine, name)); };
    auto init = reinterpret_cast<int (*)()>(resolve("lumo_init"));
    auto shutdown = reinterpret_cast<void (*)()>(resolve("lumo_shutdown"));
    auto registered = reinterpret_cast<int (*)()>(resolve("lumo_driver_registered"));
    auto create = reinterpret_cast<EngineHandle* (*)()>(resolve("lumo_create"));
    auto destroy = reinterpret_cast<void (*)(EngineHandle*)>(resolve("lumo_destroy"));
    auto count = reinterpret_cast<int (*)()>(resolve("lumo_camera_count"));
    auto symlink = reinterpret_cast<int (*)(int, wchar_t*, int)>(resolve("lumo_camera_symlink"));
    auto start = reinterpret_cast<int (*)(EngineHandle*, const wchar_t*, char*, int)>(resolve("lumo_start"));
    auto status = reinterpret_cast<void (*)(EngineHandle*, LumoStatus*)>(resolve("lumo_status"));
    // One missing export makes its pointer null and ends the test here, before anything is called.
    ASSERT_TRUE(init && shutdown && registered && create && destroy && count && symlink && start && status);

    ASSERT_EQ(init(), 0);
    wchar_t link[512] = {};
    // At least one, not exactly one: other cameras may be listed after the test picture.
    ASSERT_GE(count(), 1);
    ASSERT_GT(symlink(0, link, 512), 0) << "the test picture is the first camera";
    struct Case {
        bool registered;
        const char* sentence;
    };
    const Case cases[] = {
        {false, "The Lumora camera driver is not registered. Reinstall Lumora."},
        {true, "Could not create the virtual camera (hr=0x8007007e)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        // The helper's argument means unregister, hence the negation.
        ASSERT_EQ(regsvr32(!c.registered), 0);
        EXPECT_EQ(registered(), c.registered ? 1 : 0);
        // A new handle for each case, so the message read below cannot stem from the case before.
        EngineHandle* handle = create();
        char error[256] = {};
        // Here 0 means the run did not start, unlike lumo_init above, where 0 is the expected
        // success.
        EXPECT_EQ(start(handle, link, error, sizeof error), 0);
        EXPECT_STREQ(error, c.sentence);
        LumoStatus now{};
        status(handle, &now);
        // The same sentence must reach both the caller's buffer and the handle's status.
        EXPECT_STREQ(now.message, c.sentence);
        EXPECT_EQ(now.running, 0);
        destroy(handle);
    }
    // The last case leaves the source registered; this removes it from the system again.
    regsvr32(true);
    shutdown();
    testing::set_environment("LUMORA_TEST_IMAGE", nullptr);
}

}  // namespace
}  // namespace lumora
