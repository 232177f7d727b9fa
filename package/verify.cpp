// Full verification of a package (magic, project, per-image markers and, in
// progress mode, CRCs) and the progress thread that reports how far the
// reading has come.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "package/crc32.h"
#include "package/package_format.h"
#include "package/package_path.h"
#include "package/printable_text.h"
#include "package/signature_check.h"
#include "package/verify.h"

// Shared with the upgrader program that uses the module. The two ints are
// written and read across threads with atomic builtins, keeping their type.
extern "C" {
FW_API FILE *fp = nullptr;
FW_API int progress = 0;
FW_API int stop_progress_trace = 0;
}

namespace fw {
namespace {

// The library's own copies of progress and of the verification's stream,
// written together with the exported names: a program that defines a
// variable of one of those names takes the exported one over (the shared
// library then writes into the program's variable), and fw_progress() and
// fw_package_stream() still give the library's values.
int own_progress = 0;
std::atomic<FILE *> own_stream{nullptr};

// A larger stream buffer so each 4096-byte read is not a system call.
constexpr size_t kStreamBuffer = 128 * 1024;
constexpr size_t kPageBytes = 4096;
// The progress thread sleeps between polls: a spinning thread would take
// the stream's lock and an lseek per poll, slowing the reader it watches
// and keeping a whole core busy (the device has one).
constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::mutex wake_mutex;
std::condition_variable wake;
// Set by the verifier just before it raises the stop flag after a whole
// successful pass: the thread then completes the display to 100.
bool finished_ok = false;

int load(const int &v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void store(int &v, int x) { __atomic_store_n(&v, x, __ATOMIC_RELEASE); }

// The position rounded down to 100 bytes over the size in whole hundreds.
// A file under 100 bytes has no hundreds: 100 once the end is reached.
int percent_at(uint32_t pos, uint32_t size) {
    const uint32_t divisor = size / 100;
    if (divisor == 0) return pos >= size ? 100 : 0;
    return static_cast<int>(std::min<uint32_t>(((pos / 100) * 100) / divisor, 100));
}

// Every percentage from the last published one up to p, once each, in order.
void publish_up_to(int p) {
    for (int cur = load(own_progress); cur < p;) {
        store(own_progress, ++cur);
        store(progress, cur);
        std::fprintf(stderr, "[PROGRESS] : [%3d] \r", cur);
    }
}

void wake_progress_thread() {
    std::lock_guard<std::mutex> lock(wake_mutex);
    wake.notify_all();
}

void *trace_progress(void *arg) {
    const uint32_t size = arg ? *static_cast<const uint32_t *>(arg) : 0;
    for (;;) {
        if (fw::load(stop_progress_trace)) {
            bool ok;
            {
                std::lock_guard<std::mutex> lock(fw::wake_mutex);
                ok = fw::finished_ok;
            }
            if (ok) fw::publish_up_to(100);
            break;
        }
        FILE *stream = fp;
        if (stream == nullptr) break;
        // The verifier's own stream publishes its position as it reads.
        const long long pos = stream == fw::published_stream.load(std::memory_order_acquire)
                                  ? fw::published_position.load(std::memory_order_relaxed)
                                  : static_cast<long long>(ftello(stream));
        if (pos >= 0) fw::publish_up_to(fw::percent_at(static_cast<uint32_t>(std::min<long long>(pos, 0xFFFFFFFF)), size));
        if (fw::load(fw::own_progress) >= 100) break;
        std::unique_lock<std::mutex> lock(fw::wake_mutex);
        fw::wake.wait_for(lock, fw::kPollInterval, [] { return fw::load(stop_progress_trace) != 0; });
    }
    return nullptr;
}

// Hands bytes to two sinks, either of which may be missing.
struct TeeSink {
    const ByteSink *first = nullptr, *second = nullptr;
    ByteSink sink{[](void *context, const uint8_t *bytes, size_t size) {
                      const TeeSink *t = static_cast<const TeeSink *>(context);
                      if (t->first) t->first->take(t->first->context, bytes, size);
                      if (t->second) t->second->take(t->second->context, bytes, size);
                  },
                  this};
    const ByteSink *get() const { return first && second ? &sink : first ? first : second; }
};

}  // namespace

int verify_file(const char *path, const char *project, int progress_mode, const VerifyObserver *observer) {
    if (path == nullptr) {
        std::fprintf(stderr, "filepath is NULL \n");
        return -1;
    }
    const std::string joined = fw::package_path(path);
    const char *file = joined.empty() ? nullptr : joined.c_str();
    // Declared before the stream so it outlives the stream's close. Only
    // progress mode reads the images; without it each image is skipped by a
    // seek, after which the C library refills its buffer: a large one there
    // only reads bytes nobody looks at. Page-aligned, the kernel copies into
    // it at full speed.
    std::unique_ptr<char, decltype(&std::free)> stream_buffer(nullptr, &std::free);
    if (progress_mode) {
        void *mem = nullptr;
        if (::posix_memalign(&mem, fw::kPageBytes, fw::kStreamBuffer) == 0) stream_buffer.reset(static_cast<char *>(mem));
    }
    fw::UniqueFile stream(file ? std::fopen(file, "rb") : nullptr);
    fp = stream.get();
    fw::own_stream.store(stream.get(), std::memory_order_release);
    if (!stream) {
        std::fprintf(stderr, "open error! (%s) \n", fw::printable_text(file ? file : path, SIZE_MAX).c_str());
        return -1;
    }
    if (stream_buffer) std::setvbuf(stream.get(), stream_buffer.get(), _IOFBF, fw::kStreamBuffer);
    // The file's name as messages show it: it comes from the card.
    const std::string shown_file = fw::printable_text(file, SIZE_MAX);
    // The size from the inode: a seek to the end would read the last block.
    struct stat st;
    const uint64_t size_on_disk = ::fstat(fileno(stream.get()), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

    // A device that trusts keys has every package it verifies in progress
    // mode checked for a signature too, from the same read.
    fw::RidingSignatureCheck signature;
    if (progress_mode && !signature.load_keys()) return -1;
    const bool signed_read = progress_mode && signature.needed();

    uint32_t file_size = static_cast<uint32_t>(size_on_disk);
    pthread_t thread;
    bool thread_started = false;
    if (progress_mode) {
        fw::os().system("micom_updater progress 1");
        {
            std::lock_guard<std::mutex> lock(fw::wake_mutex);
            fw::finished_ok = false;
        }
        fw::store(fw::own_progress, 0);
        fw::store(progress, 0);
        fw::store(stop_progress_trace, 0);
        fw::published_position.store(0, std::memory_order_relaxed);
        fw::published_stream.store(stream.get(), std::memory_order_release);
        // Without the thread the verification is still whole; only the
        // display is missing.
        thread_started = pthread_create(&thread, nullptr, progress_trace, &file_size) == 0;
    }

    int result = -1;
    const ByteSink *observed = observer && observer->bytes.take ? &observer->bytes : nullptr;
    auto observe = [&](const void *bytes, size_t size) {
        if (observed) observed->take(observed->context, static_cast<const uint8_t *>(bytes), size);
    };
    TeeSink image_sink;
    image_sink.first = signed_read ? signature.sink() : nullptr;
    image_sink.second = observed;
    auto verify = [&]() -> bool {
        FILE *f = stream.get();
        fw::pkg::RawHeader raw;
        if (std::fread(&raw, 1, sizeof raw, f) != sizeof raw) {
            std::fprintf(stderr, "read error! (%s, sz=%d) \n", shown_file.c_str(), static_cast<int>(sizeof raw));
            return false;
        }
        if (signed_read) signature.take(&raw, sizeof raw);
        observe(&raw, sizeof raw);
        const fw_meta_header h = fw::pkg::decode(raw);
        if (h.num_image < 1 || h.num_image > FW_MAX_IMAGES) {
            std::fprintf(stderr, "num image invalid (%d) \n", static_cast<int>(h.num_image));
            return false;
        }
        // The header as text from its first byte, bounded by the header.
        const char *text = reinterpret_cast<const char *>(&raw);
        if (!fw::pkg::magic_ok(raw.magic)) {
            // The 4-byte field alone: without a NUL it would run on into
            // the user version.
            std::fprintf(stderr, "[MAGIC] Set: %s, Fw: %s \n", "ZEF",
                         fw::printable_text(raw.magic, sizeof raw.magic).c_str());
            return false;
        }
        if (project && std::strncmp(project, raw.ver_proj, sizeof raw.ver_proj) != 0) {
            const char *proj = text + offsetof(fw::pkg::RawHeader, ver_proj);
            const size_t room = sizeof raw - offsetof(fw::pkg::RawHeader, ver_proj);
            std::fprintf(stderr, "[PROJECT] Set: %s, Fw: %s \n", project, fw::printable_text(proj, room).c_str());
            return false;
        }
        fw::pkg::RawEntry raw_dir[FW_MAX_IMAGES];
        const size_t dir_bytes = h.num_image * fw::pkg::kEntrySize;
        if (std::fread(raw_dir, 1, dir_bytes, f) != dir_bytes) {
            std::fprintf(stderr, "read error! (%s, sz=%d) \n", shown_file.c_str(), static_cast<int>(dir_bytes));
            return false;
        }
        if (signed_read) signature.take(raw_dir, dir_bytes);
        observe(raw_dir, dir_bytes);
        // The images must lie where a well-formed package has them and
        // inside the file: the writers copy each from its offset, while the
        // walk below takes them back to back. Judged before any CRC.
        const uint64_t file_size = size_on_disk;
        uint64_t at = fw::pkg::first_image_offset(h.num_image);
        for (uint32_t k = 0; k < h.num_image; ++k) {
            const fw_image_entry e = fw::pkg::decode(raw_dir[k]);
            if (e.offset != at) {
                std::fprintf(stderr, "%d: [IMG-OFFSET] Set: 0x%llx, Fw: 0x%x \n", static_cast<int>(k),
                             static_cast<unsigned long long>(at), e.offset);
                return false;
            }
            at += e.size;
            if (at > file_size) {
                std::fprintf(stderr, "%d: [IMG-SIZE] image of 0x%x bytes ends at %llu, past the end of %s (%llu bytes) \n",
                             static_cast<int>(k), e.size, static_cast<unsigned long long>(at), shown_file.c_str(),
                             static_cast<unsigned long long>(file_size));
                return false;
            }
        }
        for (uint32_t k = 0; k < h.num_image; ++k) {
            const fw_image_entry e = fw::pkg::decode(raw_dir[k]);
            const uint32_t want = fw::pkg::img_magic(k);
            if (e.magic != want) {
                std::fprintf(stderr, "%d: [IMG-MAGIC] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(k), want, e.magic);
                return false;
            }
            if (progress_mode) {
                const uint32_t crc = fw::buffered_image_crc(f, e.size, image_sink.get());
                if (observer && observer->image_crc) observer->image_crc(observer->context, k, crc);
                if (crc != e.crc32) {
                    std::fprintf(stderr, "%d: [IMG-CRC32] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(k), crc,
                                 e.crc32);
                    return false;
                }
            } else if (fseeko(f, static_cast<off_t>(e.size), SEEK_CUR) != 0) {
                // off_t, not long: an image of 2 GiB or more must not seek backwards on 32-bit ARM.
                std::fprintf(stderr, "fseek error! (%d, 0x%x, SEEK_CUR) \n", static_cast<int>(k), e.size);
                return false;
            }
        }
        // The rest of the file, for an observer that hashes it all; the
        // signature check takes it from here too.
        if (observed && observer->read_to_end && progress_mode) {
            uint8_t rest[4096];
            for (size_t n; (n = std::fread(rest, 1, sizeof rest, f)) > 0;) {
                observe(rest, n);
                if (signed_read) signature.take(rest, n);
            }
        }
        // Judged after the CRCs: a good signature excuses no damage.
        return !signed_read || signature.finish(file, f);
    };
    if (verify()) {
        result = 0;
        std::lock_guard<std::mutex> lock(fw::wake_mutex);
        fw::finished_ok = true;
    }
    // In progress mode raised on success too: a file that goes on after its
    // last image never brings the position to 100, and the join must end.
    if (result != 0 || progress_mode) fw::store(stop_progress_trace, 1);
    if (thread_started) {
        fw::wake_progress_thread();
        pthread_join(thread, nullptr);
    }
    fw::published_stream.store(nullptr, std::memory_order_release);
    fw::own_stream.store(nullptr, std::memory_order_release);
    stream.reset();
    fp = nullptr;
    return result;
}

}  // namespace fw

extern "C" FW_API void *progress_trace(void *arg) {
    return fw::c_edge("progress_trace", nullptr, [&] { return fw::trace_progress(arg); });
}

extern "C" FW_API int fw_verify_file(const char *path, const char *project, int progress_mode) {
    return fw::c_edge("fw_verify_file", -1, [&] { return fw::verify_file(path, project, progress_mode, nullptr); });
}

extern "C" FW_API int fw_progress(void) {
    return fw::c_edge("fw_progress", 0, [] { return fw::load(fw::own_progress); });
}

extern "C" FW_API FILE *fw_package_stream(void) {
    return fw::c_edge("fw_package_stream", static_cast<FILE *>(nullptr),
                      [] { return fw::own_stream.load(std::memory_order_acquire); });
}
