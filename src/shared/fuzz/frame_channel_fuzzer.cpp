// Fuzz target: the frame channel over a section whose bytes anyone may have written. The camera side
// (lumo-source, and lumo-source.dll inside the Windows camera service) reads a section that a program of
// the user's writes, so whatever the header and the slots hold, and however they change while they are
// read, a read must stay inside the section, hand out exactly a frame of the stream's size or nothing,
// and the writer's checks must never name a slot outside the section.
//
// Input:
//   byte 0        mode: bit 0 a second thread rewrites the header while the reader reads; bits 1-2 the
//                 view size (the whole section, only the header, header + two slots of the stream's
//                 size less one byte, or bytes 13-16 of the input; each rounded down to whole 8 bytes); bit 3 the reader side initialises the
//                 header first (bit 4: as a new section); bit 5 the reader expects frames of a new size
//   byte 1        the stream's size: an index into SIZES, or (at 255) bytes 2-5 as two 16-bit numbers
//   bytes 6-12    the reader's clock (milliseconds, 56 bits)
//   bytes 13-16   the view size for mode 3
//   bytes 17-80   the header as the section holds it
//   the rest      records of 6 bytes: a header word (0-15) and the value stored there (4 bytes), and
//                 one byte of clock advance; the reader reads once after every record (at most 64), or,
//                 with the second thread, that thread stores the records over and over while the
//                 reader reads 16 times.
//
// The view is placed at the end of one heap block, so AddressSanitizer sees any access past its end.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "frame_channel.h"

namespace {

using namespace lumora;

struct Size {
    uint32_t width, height;
};
constexpr Size SIZES[] = {{1280, 720}, {1920, 1080}, {2, 2}, {16, 8}, {640, 480}, {3, 3},
                          {0, 0},      {1920, 1082}, {2, 1}, {64, 2}, {4096, 2160}};

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// One block of the whole section's size; views are its last bytes.
uint8_t* section_block() {
    static uint8_t* block = static_cast<uint8_t*>(std::malloc(FRAME_CHANNEL_SECTION_BYTES));
    return block;
}

void store_word(ChannelView view, unsigned index, uint32_t value) {
    uint32_t* words = reinterpret_cast<uint32_t*>(view.base);
    std::atomic_ref<uint32_t>(words[index % 16]).store(value, std::memory_order_relaxed);
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "frame channel fuzzer: %s\n", what);
        std::abort();
    }
}

// Every byte of a delivered frame is read, so that a frame shorter than the stream's size is caught.
void check_read(const ChannelReadResult& result, ChannelView view, Size size) {
    if (result.frame == ChannelFrame::pattern) {
        check(result.data == nullptr, "a pattern result carries frame data");
        return;
    }
    const uint64_t bytes = nv12_frame_bytes(size.width, size.height);
    check(result.data != nullptr, "a frame result without data");
    check(bytes > 0 && channel_slots_fit(bytes, view.size), "a frame delivered for a size the view cannot hold");
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < bytes; ++i) sum = sum + result.data[i];
}

// The writer's side of the same header: its checks must only ever name slots inside the view.
void check_writer(ChannelView view) {
    uint32_t width = 0, height = 0;
    if (channel_header_valid(view)) {
        const ChannelHeaderSnapshot s = channel_snapshot(view);
        check(channel_slots_fit(s.frame_bytes, view.size), "a valid header whose slots do not fit");
    }
    if (!channel_consumer_size(view, &width, &height)) return;
    check(channel_slots_fit(nv12_frame_bytes(width, height), view.size), "a negotiated size that does not fit");
    const ChannelSlot slot = channel_begin_write(view, width, height);
    if (slot.status != ChannelWrite::ready) return;
    check(slot.slot >= view.base + FRAME_CHANNEL_HEADER_BYTES &&
              slot.slot + slot.frame_bytes <= view.base + view.size,
          "a slot outside the view");
    std::vector<uint8_t> frame(slot.frame_bytes, 0x80);
    channel_finish_write(view, slot, frame.data(), 1, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 81) return 0;
    const uint8_t mode = data[0];
    Size stream = data[1] == 255 ? Size{static_cast<uint32_t>(data[2] | data[3] << 8),
                                        static_cast<uint32_t>(data[4] | data[5] << 8)}
                                 : SIZES[data[1] % (sizeof SIZES / sizeof SIZES[0])];
    uint64_t now = 0;
    for (int i = 0; i < 7; ++i) now |= static_cast<uint64_t>(data[6 + i]) << (8 * i);

    uint64_t view_size = FRAME_CHANNEL_SECTION_BYTES;
    switch ((mode >> 1) & 3) {
        case 0: break;
        case 1: view_size = FRAME_CHANNEL_HEADER_BYTES; break;
        case 2: {
            const uint64_t two_slots = FRAME_CHANNEL_HEADER_BYTES + 2 * nv12_frame_bytes(stream.width, stream.height);
            view_size = two_slots - 1 < FRAME_CHANNEL_SECTION_BYTES ? two_slots - 1 : FRAME_CHANNEL_SECTION_BYTES;
            break;
        }
        default: view_size = le32(data + 13) % (FRAME_CHANNEL_SECTION_BYTES + 1); break;
    }
    view_size &= ~uint64_t{7};  // a mapping starts on a page: the header's 8-byte fields stay aligned
    if (view_size < FRAME_CHANNEL_HEADER_BYTES) view_size = FRAME_CHANNEL_HEADER_BYTES;
    const ChannelView view{section_block() + (FRAME_CHANNEL_SECTION_BYTES - view_size), view_size};
    std::memcpy(view.base, data + 17, FRAME_CHANNEL_HEADER_BYTES);

    if (mode & 8) channel_init_header(view, (mode & 16) != 0, stream.width, stream.height);
    ChannelReader reader;
    if (mode & 32) reader.expect_new_frames(view);
    const uint8_t* records = data + 81;
    const size_t record_count = (size - 81) / 6;

    if (mode & 1) {
        std::atomic<bool> done{false};
        std::thread rewriter([&] {
            for (size_t round = 0; !done.load(std::memory_order_relaxed); ++round) {
                if (record_count == 0) {
                    store_word(view, 6, static_cast<uint32_t>(round));  // the sequence moves on
                    continue;
                }
                const uint8_t* r = records + 6 * (round % record_count);
                store_word(view, r[0], le32(r + 1));
            }
        });
        for (int i = 0; i < 16; ++i) {
            check_read(reader.read(view, stream.width, stream.height, now), view, stream);
            if (record_count > 0) now += records[0] % 8 * 200;
        }
        done.store(true);
        rewriter.join();
        check_writer(view);
        return 0;
    }

    check_read(reader.read(view, stream.width, stream.height, now), view, stream);
    for (size_t i = 0; i < record_count && i < 64; ++i) {
        const uint8_t* r = records + 6 * i;
        store_word(view, r[0], le32(r + 1));
        now += static_cast<uint64_t>(r[5]) * 8;
        check_read(reader.read(view, stream.width, stream.height, now), view, stream);
        if (r[0] & 0x80) check_writer(view);
        if (r[0] & 0x40) {  // the stream renegotiates
            stream = SIZES[r[5] % (sizeof SIZES / sizeof SIZES[0])];
            channel_set_size(view, stream.width, stream.height);
            reader.expect_new_frames(view);
        }
    }
    check_writer(view);
    return 0;
}
