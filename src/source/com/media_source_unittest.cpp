// lumo-source.dll as a COM client sees it, through the registered class: the class factory and the
// activation object, the media source's presentation descriptor and events, samples read through the
// source reader and requested from the stream, a publisher in another process (the stress writer,
// following the negotiated size), its death, and shutdown. Everything uses the product's frame section.
#include <gtest/gtest.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "com_server.h"
#include "frame_section.h"
#include "ks_control.h"
#include "test_pattern.h"
#include "testing/com_test_support.h"
#include "testing/test_process.h"
#include "win_sdk_declarations.h"

namespace lumora::com {
namespace {

using namespace testing;
using lumora::testing::ChildProcess;
using lumora::testing::program_beside_this;

// 1382400 bytes: 921600 of luma and half as many of chroma.
constexpr uint32_t SMALL_BYTES = 1280 * 720 * 3 / 2;
// 3110400 bytes, 2.25 times the small frame, so a frame's length alone tells which size it has.
constexpr uint32_t LARGE_BYTES = 1920 * 1080 * 3 / 2;

// Registers the library once for the whole suite, so that the tests can create the class through
// COM as a client would, and unregisters it afterwards. Each test starts without a preference file
// and ends with its activation object shut down.
class SourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(run_regsvr32({}), 0); }
    static void TearDownTestSuite() { run_regsvr32({"/u"}); }

    void SetUp() override {
        // A preference left by an earlier test would change the order of the media types; removing
        // a file that does not exist is no error.
        std::filesystem::remove(std::filesystem::path(program_data_folder()) / "Lumora" / "output.cfg");
    }
    void TearDown() override {
        // The object is missing if a test failed before creating it. Shutting it down also shuts
        // down the source it still holds.
        if (activate_) activate_->ShutdownObject();
    }

    // Returns an empty reference if the class cannot be created, so callers check the result. A
    // second call replaces activate_ and releases the earlier object without shutting its source
    // down; tests that open the camera again call ShutdownObject first.
    ComRef<IMFMediaSource> activated_source() {
        ComRef<IMFMediaSource> source;
        if (FAILED(CoCreateInstance(com::CLSID_LUMORA_SOURCE, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate,
                                    reinterpret_cast<void**>(activate_.put())))) {
            ADD_FAILURE() << "the registered class cannot be created";
            return source;
        }
        EXPECT_HRESULT_SUCCEEDED(activate_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(source.put())));
        return source;
    }

    // The writer publishes into the product's section, following the size its header asks for.
    static ChildProcess start_writer() {
        return ChildProcess::start({program_beside_this("lumora_stress_writer"), frame_section_name(), "follow"});
    }

    // Kept in the fixture so that TearDown reaches it even when a failed assertion leaves the test
    // early.
    ComRef<IMFActivate> activate_;
};

// The next event already queued (every event here is queued before the call that causes it returns).
ComRef<IMFMediaEvent> take_event(IMFMediaEventGenerator* generator, MediaEventType expected) {
    ComRef<IMFMediaEvent> event;
    // Without waiting, a missing event is a test failure at once instead of a hang.
    const HRESULT got = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
    if (FAILED(got)) {
        ADD_FAILURE() << "no event " << expected << ": 0x" << std::hex << got;
        // An empty reference is enough: event_object and event_i8 both accept a null event.
        return {};
    }
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    // An event of the wrong type is reported but still returned, and it has been taken off the
    // queue.
    EXPECT_EQ(type, expected);
    return event;
}

bool no_event_waiting(IMFMediaEventGenerator* generator) {
    ComRef<IMFMediaEvent> event;
    // Compares with the exact code, so a queue that fails for another reason, such as having been
    // shut down, does not pass as empty.
    return generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) == MF_E_NO_EVENTS_AVAILABLE;
}

template <typename T>
ComRef<T> event_object(IMFMediaEvent* event, REFIID iid) {
    ComRef<T> object;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (event != nullptr && SUCCEEDED(event->GetValue(&value)) && value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
        // The query gives `object` a reference of its own, so it outlives the clearing of the
        // event's value below.
        value.punkVal->QueryInterface(iid, reinterpret_cast<void**>(object.put()));
    }
    PropVariantClear(&value);
    return object;
}

int64_t event_i8(IMFMediaEvent* event) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // Stays -1 if the event is missing or carries another type; no test starts at a negative
    // position, so this cannot pass for a real one.
    int64_t number = -1;
    if (event != nullptr && SUCCEEDED(event->GetValue(&value)) && value.vt == VT_I8) number = value.hVal.QuadPart;
    PropVariantClear(&value);
    return number;
}

// Starts the source with `descriptor` and returns its stream (from MENewStream / MEUpdatedStream).
ComRef<IMFMediaStream> start(IMFMediaSource* source, IMFPresentationDescriptor* descriptor, MediaEventType announce,
                             int64_t position) {
    PROPVARIANT start_position;
    PropVariantInit(&start_position);
    start_position.vt = VT_I8;
    start_position.hVal.QuadPart = position;
    // The events are read in the order Start queues them: the stream's announcement first, then
    // MESourceStarted with the position passed in.
    EXPECT_HRESULT_SUCCEEDED(source->Start(descriptor, &GUID_NULL, &start_position));
    ComRef<IMFMediaEvent> announced = take_event(source, announce);
    ComRef<IMFMediaStream> stream = event_object<IMFMediaStream>(announced.get(), IID_IMFMediaStream);
    EXPECT_EQ(event_i8(take_event(source, MESourceStarted).get()), position);
    return stream;
}

ComRef<IMFSample> request_sample(IMFMediaStream* stream, IUnknown* token = nullptr) {
    // A refused request gives an empty reference without touching the event queue.
    if (FAILED(stream->RequestSample(token))) return {};
    // Takes the oldest event of the stream, so an unread MEStreamStarted would be found in place
    // of the sample. The tests take that event before their first request.
    return event_object<IMFSample>(take_event(stream, MEMediaSample).get(), IID_IMFSample);
}

// Requests samples until `accept` takes one (at most `limit`); every sample must have `bytes` bytes.
bool request_until(IMFMediaStream* stream, size_t bytes, int limit,
                   const std::function<bool(const std::vector<uint8_t>&)>& accept) {
    for (int i = 0; i < limit; ++i) {
        const std::vector<uint8_t> frame = sample_bytes(request_sample(stream).get());
        // The length is checked before `accept` sees the frame, so a single frame of the old size
        // after a change fails the test.
        if (frame.size() != bytes) {
            ADD_FAILURE() << "a sample of " << frame.size() << " bytes, expected " << bytes;
            return false;
        }
        if (accept(frame)) return true;
    }
    return false;
}

// Makes the type with this size the current one, which is where Start reads the frame size. A
// failed assertion here leaves this function alone; the calling test carries on.
void select_size(IMFPresentationDescriptor* descriptor, UINT32 width, UINT32 height) {
    BOOL selected = FALSE;
    ComRef<IMFStreamDescriptor> stream;
    ComRef<IMFMediaTypeHandler> handler;
    ASSERT_HRESULT_SUCCEEDED(descriptor->GetStreamDescriptorByIndex(0, &selected, stream.put()));
    ASSERT_HRESULT_SUCCEEDED(stream->GetMediaTypeHandler(handler.put()));
    DWORD count = 0;
    handler->GetMediaTypeCount(&count);
    // Searched by size, not by index, because the order depends on the preference.
    for (DWORD i = 0; i < count; ++i) {
        ComRef<IMFMediaType> type;
        UINT32 w = 0, h = 0;
        handler->GetMediaTypeByIndex(i, type.put());
        MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
        if (w == width && h == height) {
            ASSERT_HRESULT_SUCCEEDED(handler->SetCurrentMediaType(type.get()));
            return;
        }
    }
    FAIL() << "no type of " << width << "x" << height;
}

// Opens the section just for the snapshot and closes it on return, so this helper does not keep
// the section alive for the shutdown test. If the section cannot be opened, the result is a
// default snapshot.
ChannelHeaderSnapshot section_header() {
    SectionFailure failure;
    std::unique_ptr<FrameSection> section = FrameSection::open_existing(frame_section_name(), &failure);
    return section != nullptr ? channel_snapshot(section->view()) : ChannelHeaderSnapshot{};
}

TEST_F(SourceTest, ServerObjectsAnswerOnlyTheirInterfacesAndKeepTheLibraryWhileAlive) {
    // Loaded directly, besides registration, so that the exports can be called and the unload
    // answer checked without COM in between.
    HMODULE library = ::LoadLibraryW(source_dll_path().c_str());
    ASSERT_NE(library, nullptr);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    using AnyFunction = void (*)();
    // GetProcAddress returns a generic function pointer; the step through AnyFunction avoids the
    // compiler's warning about casting between unlike function types.
    auto get_class_object =
        reinterpret_cast<GetClassObject>(reinterpret_cast<AnyFunction>(::GetProcAddress(library, "DllGetClassObject")));
    auto can_unload_now =
        reinterpret_cast<CanUnloadNow>(reinterpret_cast<AnyFunction>(::GetProcAddress(library, "DllCanUnloadNow")));
    ASSERT_NE(get_class_object, nullptr);
    ASSERT_NE(can_unload_now, nullptr);

    // Starts as a non-null value, so that the null check below proves the export cleared it.
    void* other = reinterpret_cast<void*>(1);
    // The id of an interface serves here as a class id the library does not know.
    EXPECT_EQ(get_class_object(IID_IMFActivate, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(get_class_object(com::CLSID_LUMORA_SOURCE, IID_IClassFactory, nullptr), E_POINTER);
    // Neither refused call may leave anything counted behind.
    EXPECT_EQ(can_unload_now(), S_OK);

    {
        ComRef<IClassFactory> factory;
        ASSERT_HRESULT_SUCCEEDED(get_class_object(com::CLSID_LUMORA_SOURCE, IID_IClassFactory, reinterpret_cast<void**>(factory.put())));
        EXPECT_EQ(can_unload_now(), S_FALSE);
        ComRef<IUnknown> aggregated;
        // Any non-null outer object will do to ask for aggregation; the factory itself is at hand.
        EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IUnknown, reinterpret_cast<void**>(aggregated.put())),
                  CLASS_E_NOAGGREGATION);
        void* direct = reinterpret_cast<void*>(1);
        // The object a factory makes is the activation object, which does not offer the media
        // source interface. Anything created for this failed query must be destroyed again, or the
        // last unload check would fail.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMFMediaSource, &direct), E_NOINTERFACE);
        EXPECT_EQ(direct, nullptr);

        ComRef<IMFActivate> activate;
        ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(nullptr, IID_IMFActivate, reinterpret_cast<void**>(activate.put())));
        // With the factory gone, the activation object is what still holds the library.
        factory.reset();
        EXPECT_EQ(can_unload_now(), S_FALSE) << "the activation object keeps the library";
        // The attribute store answers through the activation object.
        EXPECT_HRESULT_SUCCEEDED(activate->SetUINT32(MF_MT_SAMPLE_SIZE, 7));
        UINT32 value = 0, count = 0;
        EXPECT_HRESULT_SUCCEEDED(activate->GetUINT32(MF_MT_SAMPLE_SIZE, &value));
        EXPECT_EQ(value, 7u);
        // A count of 1 after one SetUINT32 shows that the store began empty.
        EXPECT_HRESULT_SUCCEEDED(activate->GetCount(&count));
        EXPECT_EQ(count, 1u);
        ComRef<IMFMediaSource> not_offered;
        EXPECT_EQ(activate->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(not_offered.put())), E_NOINTERFACE);

        // Repeated activations hand out one source; a detached one is not reused.
        ComRef<IMFMediaSource> first;
        ComRef<IMFMediaSourceEx> again;
        ASSERT_HRESULT_SUCCEEDED(activate->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(first.put())));
        ASSERT_HRESULT_SUCCEEDED(activate->ActivateObject(IID_IMFMediaSourceEx, reinterpret_cast<void**>(again.put())));
        // IMFMediaSourceEx derives from IMFMediaSource, so after the cast both pointers can be
        // compared as the same interface.
        EXPECT_EQ(static_cast<IMFMediaSource*>(again.get()), first.get());
        EXPECT_HRESULT_SUCCEEDED(activate->DetachObject());
        ComRef<IMFMediaSource> fresh;
        ASSERT_HRESULT_SUCCEEDED(activate->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(fresh.put())));
        // `first` is still held, so its address cannot have been reused for the new source.
        EXPECT_NE(fresh.get(), first.get());
        DWORD characteristics = 0;
        EXPECT_HRESULT_SUCCEEDED(first->GetCharacteristics(&characteristics)) << "detaching does not shut down";
        EXPECT_HRESULT_SUCCEEDED(activate->ShutdownObject());
        // ShutdownObject reaches the source activated last.
        EXPECT_EQ(fresh->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
        // The activation object let go of this one, so the test shuts it down itself.
        first->Shutdown();

        EXPECT_EQ(activate->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(factory.put())), E_NOINTERFACE);
        // An unmatched LockServer(TRUE) keeps the library as well.
        ASSERT_HRESULT_SUCCEEDED(get_class_object(com::CLSID_LUMORA_SOURCE, IID_IClassFactory, reinterpret_cast<void**>(factory.put())));
        // From here the references are dropped one by one until nothing but this lock is counted.
        factory->LockServer(TRUE);
        activate.reset();
        first.reset();
        again.reset();
        fresh.reset();
        factory.reset();
        EXPECT_EQ(can_unload_now(), S_FALSE);
        // A new factory can undo the lock, because the count belongs to the library and not to the
        // factory that raised it.
        ASSERT_HRESULT_SUCCEEDED(get_class_object(com::CLSID_LUMORA_SOURCE, IID_IClassFactory, reinterpret_cast<void**>(factory.put())));
        factory->LockServer(FALSE);
    }
    // The holders were scoped in the block above so that their references are gone by now and the
    // count is back to 0.
    EXPECT_EQ(can_unload_now(), S_OK);
    ::FreeLibrary(library);

    const std::string trace = trace_text();
    EXPECT_NE(trace.find("] ACT QI  {7FEE9E9A-4A89-47A6-899C-B6A53A70FB67} IMFActivate"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] ACT QI  -> E_NOINTERFACE"), std::string::npos);
    EXPECT_NE(trace.find("] ACT ActivateObject {3C9B2EB9-86D5-4514-A394-F56664F9F0D8} IMFMediaSourceEx"), std::string::npos);
    EXPECT_NE(trace.find("] ACT DetachObject"), std::string::npos);
    EXPECT_NE(trace.find("] ACT ShutdownObject"), std::string::npos);
}

TEST_F(SourceTest, PresentationDescriptorOffersNv12In720pAnd1080pInThePreferredOrder) {
    struct Case {
        const char* file;  // output.cfg, or null for none
        UINT32 first_width, first_height, second_width, second_height;
        const char* trace_line;
    };
    // The last row shows that "1080p" is not taken for "1080": it gives the 720p order, with a
    // trace line different from that of a missing file.
    const Case cases[] = {
        {nullptr, 1280, 720, 1920, 1080, "] PREF none (2), 720p first"},
        {"1080\r\n", 1920, 1080, 1280, 720, "] PREF 1080p first"},
        {"1080p\r\n", 1280, 720, 1920, 1080, "] PREF 720p first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
        const std::filesystem::path file = std::filesystem::path(program_data_folder()) / "Lumora" / "output.cfg";
        std::filesystem::remove(file);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the source reads it. Binary mode keeps the line end as the two characters written here.
        if (c.file != nullptr) std::ofstream(file, std::ios::binary) << c.file;

        ComRef<IMFMediaSource> source = activated_source();
        // The preference is read while the source is created, which is why every case needs a new
        // one.
        ASSERT_TRUE(source);
        DWORD characteristics = 0;
        EXPECT_HRESULT_SUCCEEDED(source->GetCharacteristics(&characteristics));
        EXPECT_EQ(characteristics, static_cast<DWORD>(MFMEDIASOURCE_IS_LIVE));

        ComRef<IMFPresentationDescriptor> descriptor;
        ASSERT_HRESULT_SUCCEEDED(source->CreatePresentationDescriptor(descriptor.put()));
        DWORD streams = 0;
        descriptor->GetStreamDescriptorCount(&streams);
        EXPECT_EQ(streams, 1u);
        BOOL selected = FALSE;
        ComRef<IMFStreamDescriptor> stream;
        ComRef<IMFMediaTypeHandler> handler;
        ASSERT_HRESULT_SUCCEEDED(descriptor->GetStreamDescriptorByIndex(0, &selected, stream.put()));
        EXPECT_TRUE(selected);
        ASSERT_HRESULT_SUCCEEDED(stream->GetMediaTypeHandler(handler.put()));
        DWORD count = 0;
        handler->GetMediaTypeCount(&count);
        ASSERT_EQ(count, 2u);
        const UINT32 sizes[2][2] = {{c.first_width, c.first_height}, {c.second_width, c.second_height}};
        for (DWORD i = 0; i < 2; ++i) {
            ComRef<IMFMediaType> type;
            ASSERT_HRESULT_SUCCEEDED(handler->GetMediaTypeByIndex(i, type.put()));
            GUID major{}, subtype{};
            UINT32 w = 0, h = 0, rate = 0, per = 0, par_n = 0, par_d = 0;
            type->GetGUID(MF_MT_MAJOR_TYPE, &major);
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
            MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
            MFGetAttributeRatio(type.get(), MF_MT_FRAME_RATE, &rate, &per);
            MFGetAttributeRatio(type.get(), MF_MT_PIXEL_ASPECT_RATIO, &par_n, &par_d);
            EXPECT_TRUE(major == MFMediaType_Video && subtype == MFVideoFormat_NV12);
            EXPECT_EQ(w, sizes[i][0]);
            EXPECT_EQ(h, sizes[i][1]);
            EXPECT_EQ(rate, 30u);
            EXPECT_EQ(per, 1u);
            // Checks 1:1 in one comparison: 1 * 10 + 1 = 11.
            EXPECT_EQ(par_n * 10 + par_d, 11u);
            // The value of MFVideoInterlace_Progressive. The fallback of 0 here and below makes a
            // missing attribute fail the comparison.
            EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_INTERLACE_MODE, 0), 2u);
            EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_ALL_SAMPLES_INDEPENDENT, 0), 1u);
            EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_DEFAULT_STRIDE, 0), w);
            // 1382400 for the small type and 3110400 for the large one.
            EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_SAMPLE_SIZE, 0), w * h * 3 / 2);
            EXPECT_EQ(MFGetAttributeUINT32(type.get(), MF_MT_FIXED_SIZE_SAMPLES, 0), 1u);
        }
        ComRef<IMFMediaType> current;
        UINT32 w = 0, h = 0;
        ASSERT_HRESULT_SUCCEEDED(handler->GetCurrentMediaType(current.put()));
        MFGetAttributeSize(current.get(), MF_MT_FRAME_SIZE, &w, &h);
        // Packs both dimensions into one number, 12800720 for 1280 x 720; the height stays below
        // 10000, so the two cannot run into each other.
        EXPECT_EQ(w * 10000 + h, 1280u * 10000 + 720u) << "the current type is 720p whatever the order";

        // What the Frame Server reads: a video capture source, stream 0 of the capture pin, shared, colour.
        ComRef<IMFMediaSourceEx> extended;
        ASSERT_HRESULT_SUCCEEDED(source->QueryInterface(IID_IMFMediaSourceEx, reinterpret_cast<void**>(extended.put())));
        ComRef<IMFAttributes> attributes;
        GUID value{};
        ASSERT_HRESULT_SUCCEEDED(extended->GetSourceAttributes(attributes.put()));
        EXPECT_HRESULT_SUCCEEDED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &value));
        EXPECT_TRUE(value == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        ASSERT_HRESULT_SUCCEEDED(extended->GetStreamAttributes(0, attributes.put()));
        // The fallback is 99 because the expected value is 0, which a missing attribute would
        // otherwise give as well.
        EXPECT_EQ(MFGetAttributeUINT32(attributes.get(), MF_DEVICESTREAM_STREAM_ID, 99), 0u);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.get(), MF_DEVICESTREAM_FRAMESERVER_SHARED, 0), 1u);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.get(), MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0), 1u);
        const GUID capture_pin = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
        EXPECT_HRESULT_SUCCEEDED(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &value));
        EXPECT_TRUE(value == capture_pin);
        // The stream identifiers end at 0, so 1 is the first that must be refused.
        EXPECT_EQ(extended->GetStreamAttributes(1, attributes.put()), MF_E_INVALIDSTREAMNUMBER);
        EXPECT_EQ(extended->SetD3DManager(nullptr), E_NOTIMPL);

        EXPECT_NE(trace_text().find(c.trace_line), std::string::npos) << c.trace_line;
        // Done inside the loop because the next case replaces activate_, and TearDown reaches just
        // the last one.
        activate_->ShutdownObject();
    }
}

TEST_F(SourceTest, SourceReaderReadsThePatternThenEveryByteAnotherProcessPublishesAtTheNegotiatedSize) {
    ComRef<IMFMediaSource> source = activated_source();
    ASSERT_TRUE(source);
    ComRef<IMFSourceReader> reader;
    ASSERT_HRESULT_SUCCEEDED(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader.put()));
    const DWORD video = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    // Reads one sample synchronously and returns its bytes. The times are filled in only when
    // asked for and when a sample came.
    auto read = [&](LONGLONG* time = nullptr, LONGLONG* duration = nullptr) {
        DWORD index = 0, flags = 0;
        LONGLONG timestamp = 0;
        ComRef<IMFSample> sample;
        EXPECT_HRESULT_SUCCEEDED(reader->ReadSample(video, 0, &index, &flags, &timestamp, sample.put()));
        if (sample && time != nullptr) sample->GetSampleTime(time);
        if (sample && duration != nullptr) sample->GetSampleDuration(duration);
        return sample_bytes(sample.get());
    };

    // No engine: the bars, with the band four rows lower each time, paced a thirtieth of a second apart.
    LONGLONG times[3] = {}, duration = 0;
    for (uint64_t i = 0; i < 3; ++i) {
        // The pattern is compared byte for byte, and its counter must start at 0 with the first
        // sample and rise by one each time.
        EXPECT_EQ(read(&times[i], &duration), make_test_pattern(1280, 720, i)) << "pattern frame " << i;
        // A thirtieth of a second in units of 100 ns: 10000000 / 30, rounded down.
        EXPECT_EQ(duration, 333333);
    }
    // 300000 units are 30 ms, a little under the nominal 33.3 ms to allow for timer jitter. There
    // is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(times[2] - times[1], 300000);
    EXPECT_GE(times[1] - times[0], 300000);

    ChildProcess writer = start_writer();
    ASSERT_TRUE(writer.valid());
    bool published = false;
    // The pattern may go on while the writer starts up; at thirty samples a second the limit is
    // about five seconds.
    for (int i = 0; i < 150 && !published; ++i) published = is_writer_frame(read());
    ASSERT_TRUE(published) << "no frame of the writer within 150 samples";
    // Once the writer's frames arrive, the pattern must not come back in between.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(is_writer_frame(read())) << "sample " << i << " after the first";
    }

    // Another application opens the camera and asks its reader for 1080p: the source starts at that size,
    // writes it into the header of the section the writer still holds, and the writer follows.
    reader.reset();
    source.reset();
    // Shuts the first source down while the writer keeps running, so the section outlives the
    // source that made it.
    activate_->ShutdownObject();
    source = activated_source();
    ASSERT_TRUE(source);
    ASSERT_HRESULT_SUCCEEDED(MFCreateSourceReaderFromMediaSource(source.get(), nullptr, reader.put()));
    ComRef<IMFMediaType> large;
    // Ends with the type that is 1920 wide. If there is none, GetNativeMediaType fails once the
    // index passes the last type, and the assertion ends the test.
    for (DWORD i = 0; !large; ++i) {
        ComRef<IMFMediaType> type;
        ASSERT_HRESULT_SUCCEEDED(reader->GetNativeMediaType(video, i, type.put()));
        UINT32 w = 0, h = 0;
        MFGetAttributeSize(type.get(), MF_MT_FRAME_SIZE, &w, &h);
        if (w == 1920) large = std::move(type);
    }
    ASSERT_HRESULT_SUCCEEDED(reader->SetCurrentMediaType(video, nullptr, large.get()));
    bool large_published = false;
    for (int i = 0; i < 150 && !large_published; ++i) {
        const std::vector<uint8_t> frame = read();
        // Every sample must have the new size from the first one on, also before the writer has
        // followed.
        ASSERT_EQ(frame.size(), LARGE_BYTES);
        large_published = is_writer_frame(frame);
    }
    ASSERT_TRUE(large_published) << "no 1080p frame of the writer within 150 samples";

    // Killed, not asked to stop, so the writer gets no chance to say goodbye. Waiting for its end
    // makes sure that the samples counted below were all read after its death.
    writer.kill();
    writer.wait();
    bool pattern = false;
    // The writer's last frame may be repeated until the stream gives it up as stale, so both kinds
    // are accepted until the first pattern frame.
    for (int i = 0; i < 90 && !pattern; ++i) {
        const std::vector<uint8_t> frame = read();
        pattern = is_pattern_frame(frame, 1920, 1080);
        if (!pattern) {
            EXPECT_TRUE(is_writer_frame(frame)) << "a sample that is neither the writer's nor the pattern";
        }
    }
    EXPECT_TRUE(pattern) << "the pattern did not come back within 90 samples of the writer's death";

    // The trace confirms which path was taken; the samples alone do not show whether the section
    // was created or opened.
    const std::string trace = trace_text();
    // The first source made the section; the second found it held by the writer.
    EXPECT_NE(trace.find("] SHARE created Global\\Lumora.Frames.v1 (6220864 bytes)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] SHARE opened Global\\Lumora.Frames.v1 (6220864 bytes)"), std::string::npos);
    EXPECT_NE(trace.find("] STR Start at 1920x1080"), std::string::npos);
    EXPECT_NE(trace.find("] SHARE producer stale ("), std::string::npos);
    EXPECT_NE(trace.find("] STR RequestSample"), std::string::npos);
}

TEST_F(SourceTest, StartAtANewSizeRewritesTheHeaderAndTheWriterFollowsIt) {
    ComRef<IMFMediaSource> source = activated_source();
    ASSERT_TRUE(source);
    ComRef<IMFPresentationDescriptor> descriptor;
    ASSERT_HRESULT_SUCCEEDED(source->CreatePresentationDescriptor(descriptor.put()));

    // An odd, non-zero position, so that an event carrying a default would be noticed.
    ComRef<IMFMediaStream> stream = start(source.get(), descriptor.get(), MENewStream, 777);
    ASSERT_TRUE(stream);
    // Taken now so that the first sample request finds its own event at the head of the queue.
    take_event(stream.get(), MEStreamStarted);
    // Read straight after Start: the header must carry the size before any sample is requested and
    // before a writer exists.
    ChannelHeaderSnapshot header = section_header();
    EXPECT_EQ(header.magic, FRAME_CHANNEL_MAGIC);
    EXPECT_EQ(header.width * 10000 + header.height, 1280u * 10000 + 720u);
    EXPECT_EQ(header.frame_bytes, SMALL_BYTES);

    ChildProcess writer = start_writer();
    ASSERT_TRUE(writer.valid());
    EXPECT_TRUE(request_until(stream.get(), SMALL_BYTES, 150, is_writer_frame)) << "no 720p frame of the writer";

    // The application renegotiates: the header changes at once, and the stream delivers only frames of the
    // new size: the pattern until the writer's first 1080p frame, then every byte of its frames.
    select_size(descriptor.get(), 1920, 1080);
    // The stream has been announced once, so this Start must send MEUpdatedStream, and the event
    // must carry the same object.
    ComRef<IMFMediaStream> same = start(source.get(), descriptor.get(), MEUpdatedStream, 0);
    EXPECT_EQ(same.get(), stream.get());
    EXPECT_TRUE(no_event_waiting(stream.get())) << "a running stream is not started twice";
    // Checked before another sample is requested, so the new size must come from Start itself and
    // not from a later delivery.
    header = section_header();
    EXPECT_EQ(header.width * 10000 + header.height, 1920u * 10000 + 1080u);
    EXPECT_EQ(header.frame_bytes, LARGE_BYTES);
    EXPECT_TRUE(request_until(stream.get(), LARGE_BYTES, 150, [](const std::vector<uint8_t>& frame) {
        if (is_writer_frame(frame)) return true;
        EXPECT_TRUE(is_pattern_frame(frame, 1920, 1080)) << "neither the pattern nor the writer's frame";
        return false;
    })) << "no 1080p frame of the writer";
    // After the writer has caught up, the pattern is no longer accepted.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(is_writer_frame(sample_bytes(request_sample(stream.get()).get())));
    }

    writer.kill();
    writer.wait();
    // At thirty samples a second this allows about three seconds to notice that the writer is
    // dead.
    EXPECT_TRUE(request_until(stream.get(), LARGE_BYTES, 90,
                              [](const std::vector<uint8_t>& frame) { return is_pattern_frame(frame, 1920, 1080); }))
        << "the pattern did not come back after the writer's death";

    // One call, two queues: the stream reports its stop on its own queue and the source on its
    // own.
    EXPECT_HRESULT_SUCCEEDED(source->Stop());
    take_event(stream.get(), MEStreamStopped);
    take_event(source.get(), MESourceStopped);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    // A refused request must not leave an event behind either.
    EXPECT_TRUE(no_event_waiting(stream.get()));

    const std::string trace = trace_text();
    EXPECT_NE(trace.find("] --> Start (stream 0 selected, 1920x1080)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] STR Start at 1920x1080"), std::string::npos);
}

TEST_F(SourceTest, StreamStatesTokensAndRefusedRequests) {
    ComRef<IMFMediaSource> source = activated_source();
    ASSERT_TRUE(source);
    ComRef<IMFPresentationDescriptor> descriptor;
    ASSERT_HRESULT_SUCCEEDED(source->CreatePresentationDescriptor(descriptor.put()));
    // Both refusals come before the stream is announced, so the Start that follows must still send
    // MENewStream.
    EXPECT_EQ(source->Start(nullptr, nullptr, nullptr), E_INVALIDARG);
    // Serves as any format id other than GUID_NULL.
    const GUID other_format = MFMediaType_Video;
    EXPECT_EQ(source->Start(descriptor.get(), &other_format, nullptr), MF_E_UNSUPPORTED_TIME_FORMAT);

    ComRef<IMFMediaStream> stream = start(source.get(), descriptor.get(), MENewStream, 5);
    ASSERT_TRUE(stream);
    take_event(stream.get(), MEStreamStarted);

    // A token comes back on its sample.
    ComRef<IMFAttributes> token;
    // Any COM object can be a token; an attribute store is easy to make.
    ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(token.put(), 1));
    ComRef<IMFSample> sample = request_sample(stream.get(), token.get());
    ASSERT_TRUE(sample);
    ComRef<IUnknown> carried, expected;
    EXPECT_HRESULT_SUCCEEDED(sample->GetUnknown(MFSampleExtension_Token, IID_IUnknown, reinterpret_cast<void**>(carried.put())));
    token->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(expected.put()));
    // Both sides are queried for IUnknown first, since that is the pointer COM guarantees to be
    // the same for one object.
    EXPECT_EQ(carried.get(), expected.get());

    EXPECT_EQ(source->Pause(), MF_E_INVALID_STATE_TRANSITION);

    ComRef<IMFMediaStream2> states;
    ASSERT_HRESULT_SUCCEEDED(stream->QueryInterface(IID_IMFMediaStream2, reinterpret_cast<void**>(states.put())));
    // Starts with a value the call must not return, so that an unwritten result would show.
    MF_STREAM_STATE state = MF_STREAM_STATE_PAUSED;
    EXPECT_HRESULT_SUCCEEDED(states->GetStreamState(&state));
    EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
    EXPECT_HRESULT_SUCCEEDED(states->SetStreamState(MF_STREAM_STATE_PAUSED));
    EXPECT_TRUE(no_event_waiting(stream.get())) << "pausing is silent";
    EXPECT_HRESULT_SUCCEEDED(states->GetStreamState(&state));
    EXPECT_EQ(state, MF_STREAM_STATE_STOPPED) << "paused reads as stopped";
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_INVALIDREQUEST);
    EXPECT_HRESULT_SUCCEEDED(states->SetStreamState(MF_STREAM_STATE_RUNNING));
    take_event(stream.get(), MEStreamStarted);
    EXPECT_EQ(sample_bytes(request_sample(stream.get()).get()).size(), SMALL_BYTES) << "resumed at the same size";
    // The defined states are 0 to 2, which makes 3 the first invalid one.
    EXPECT_EQ(states->SetStreamState(static_cast<MF_STREAM_STATE>(3)), E_INVALIDARG);
    EXPECT_HRESULT_SUCCEEDED(states->SetStreamState(MF_STREAM_STATE_STOPPED));
    take_event(stream.get(), MEStreamStopped);

    // No camera controls, on the source (reached through GetService too) and on the stream.
    ComRef<IKsControl> source_ks, stream_ks;
    ComRef<IMFGetService> service;
    ASSERT_HRESULT_SUCCEEDED(source->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(service.put())));
    // The service id is arbitrary, because the source answers each of them with its own
    // interfaces.
    ASSERT_HRESULT_SUCCEEDED(service->GetService(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, IID_LUMO_IKsControl,
                                                 reinterpret_cast<void**>(source_ks.put())));
    ASSERT_HRESULT_SUCCEEDED(stream->QueryInterface(IID_LUMO_IKsControl, reinterpret_cast<void**>(stream_ks.put())));
    // 99 shows whether the call really wrote the 0 expected afterwards; it is set again before the
    // second request.
    ULONG returned = 99;
    EXPECT_EQ(source_ks->KsProperty(nullptr, 0, nullptr, 0, &returned), KS_SET_NOT_FOUND);
    EXPECT_EQ(returned, 0u);
    // A complete identifier this time, so the trace must show its set, id and flags in place of
    // "(no identifier)".
    KSPROPERTY property{};
    property.Set = MFMediaType_Video;
    property.Id = 7;
    property.Flags = 1;
    returned = 99;
    EXPECT_EQ(stream_ks->KsProperty(&property, sizeof property, nullptr, 0, &returned), KS_SET_NOT_FOUND);
    EXPECT_EQ(returned, 0u);
    // The counter is optional, and a null one must be accepted.
    EXPECT_EQ(stream_ks->KsEvent(nullptr, 0, nullptr, 0, nullptr), KS_SET_NOT_FOUND);

    const std::string trace = trace_text();
    EXPECT_NE(trace.find("] SRC KsProperty Ks (no identifier)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] STR KsProperty Ks set={73646976-0000-0010-8000-00AA00389B71} id=7 flags=0x1"),
              std::string::npos);
    EXPECT_NE(trace.find("] STR SetStreamState 1"), std::string::npos);
    EXPECT_NE(trace.find("] --> GetService svc={C60AC5FE-252A-478F-A0EF-BC8FA5F7CAD3}"), std::string::npos);
}

TEST_F(SourceTest, ConcurrentActivationsRequestsStopsAndShutdownNeitherDeadlockNorFailOddly) {
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(com::CLSID_LUMORA_SOURCE, nullptr, CLSCTX_INPROC_SERVER, IID_IMFActivate,
                                              reinterpret_cast<void**>(activate_.put())));
    // Two activations at once create one source.
    ComRef<IMFMediaSource> first, second;
    // Each thread writes to its own reference, so the activation object is the one thing they
    // share here; `second` is read only after the join.
    std::thread other([&] { activate_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(second.put())); });
    activate_->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(first.put()));
    other.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get(), second.get());

    ComRef<IMFPresentationDescriptor> descriptor;
    ASSERT_HRESULT_SUCCEEDED(first->CreatePresentationDescriptor(descriptor.put()));
    // `start` takes the source's events alone. The stream's stay in its queue, which does not
    // matter here because this test judges the return values of the requests.
    ComRef<IMFMediaStream> stream = start(first.get(), descriptor.get(), MENewStream, 0);
    ASSERT_TRUE(stream);

    // Requests from two threads while the source is stopped, started again and shut down: every answer is
    // a delivered sample, "not running" or "shut down".
    std::atomic<bool> done{false};
    // Counted from both threads at once, hence atomic; gtest checks are kept to the main thread.
    std::atomic<int> odd{0}, delivered{0};
    auto requester = [&] {
        // Refused requests are simply tried again, so the threads keep pressing through the
        // stopped periods and the shutdown.
        while (!done.load()) {
            const HRESULT result = stream->RequestSample(nullptr);
            if (result == S_OK) {
                ++delivered;
            } else if (result != MF_E_INVALIDREQUEST && result != MF_E_SHUTDOWN) {
                ++odd;
            }
        }
    };
    std::thread a(requester), b(requester);
    // Each round gives about 60 ms of running and 20 ms of standing still, so stops and starts
    // fall among requests in progress.
    for (int round = 0; round < 5; ++round) {
        ::Sleep(60);
        EXPECT_HRESULT_SUCCEEDED(first->Stop());
        ::Sleep(20);
        PROPVARIANT position;
        // Leaves the value empty, which Start treats as position 0.
        PropVariantInit(&position);
        EXPECT_HRESULT_SUCCEEDED(first->Start(descriptor.get(), nullptr, &position));
    }
    ::Sleep(60);
    // The requesters are still running. The pause after it gives them time to meet the shut-down
    // stream before they are told to finish.
    EXPECT_HRESULT_SUCCEEDED(first->Shutdown());
    ::Sleep(20);
    done.store(true);
    a.join();
    b.join();
    EXPECT_EQ(odd.load(), 0);
    // Without this the test would also pass if every request had been refused.
    EXPECT_GT(delivered.load(), 0);
}

TEST_F(SourceTest, ShutdownIsFinalAndLetsTheSectionGo) {
    ComRef<IMFMediaSource> source = activated_source();
    ASSERT_TRUE(source);
    ComRef<IMFPresentationDescriptor> descriptor;
    ASSERT_HRESULT_SUCCEEDED(source->CreatePresentationDescriptor(descriptor.put()));
    ComRef<IMFMediaStream> stream = start(source.get(), descriptor.get(), MENewStream, 0);
    ASSERT_TRUE(stream);
    // Both queues are now empty, `start` having taken the source's two events, so the waiting
    // threads below really block.
    take_event(stream.get(), MEStreamStarted);
    // Shows that the section exists now; otherwise its absence at the end would prove nothing.
    EXPECT_EQ(section_header().magic, FRAME_CHANNEL_MAGIC);

    // Threads waiting for events hold no lock: shutting down wakes them with MF_E_SHUTDOWN.
    HRESULT source_wait = S_OK, stream_wait = S_OK;
    std::thread source_waiter([&] {
        ComRef<IMFMediaEvent> event;
        // Flags of 0 mean wait until an event comes. The result was preset to S_OK, so a call that
        // never failed would be noticed.
        source_wait = source->GetEvent(0, event.put());
    });
    std::thread stream_waiter([&] {
        ComRef<IMFMediaEvent> event;
        stream_wait = stream->GetEvent(0, event.put());
    });
    ::Sleep(200);
    // If a waiting GetEvent held the source's lock, this call would block for good.
    EXPECT_HRESULT_SUCCEEDED(source->Shutdown());
    source_waiter.join();
    stream_waiter.join();
    // Read only after both joins, since the threads write these variables without a lock.
    EXPECT_EQ(source_wait, MF_E_SHUTDOWN);
    EXPECT_EQ(stream_wait, MF_E_SHUTDOWN);
    EXPECT_HRESULT_SUCCEEDED(source->Shutdown()) << "a second shutdown does nothing";
    ComRef<IMFMediaEvent> event;
    ComRef<IMFPresentationDescriptor> copy;
    DWORD characteristics = 0;
    EXPECT_EQ(source->GetEvent(0, event.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Pause(), MF_E_SHUTDOWN);
    EXPECT_EQ(source->Stop(), MF_E_SHUTDOWN);
    // The arguments are valid, so the answer comes from the shut-down check and not from an
    // earlier refusal.
    EXPECT_EQ(source->Start(descriptor.get(), nullptr, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(source->CreatePresentationDescriptor(copy.put()), MF_E_SHUTDOWN);
    EXPECT_EQ(source->GetCharacteristics(&characteristics), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->RequestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(stream->GetEvent(0, event.put()), MF_E_SHUTDOWN);
    ComRef<IMFMediaSource> back;
    EXPECT_EQ(stream->GetMediaSource(back.put()), MF_E_SHUTDOWN);
    ComRef<IMFMediaSourceEx> still_answers;
    // COM clients must still be able to query and release an object that has been shut down.
    EXPECT_HRESULT_SUCCEEDED(source->QueryInterface(IID_IMFMediaSourceEx, reinterpret_cast<void**>(still_answers.put())));

    // The stream held the last handle of the section: it is gone.
    SectionFailure failure;
    // The test still holds the source and the stream, so it is Shutdown that closed the section,
    // not their destruction.
    EXPECT_EQ(FrameSection::open_existing(frame_section_name(), &failure), nullptr);
    // The reason matters too: a section that exists but cannot be opened would also give a null
    // pointer.
    EXPECT_EQ(failure.kind, SectionFailureKind::not_found);
}

}  // namespace
}  // namespace lumora::com
