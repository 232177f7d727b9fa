// SPDX-License-Identifier: MIT
// Full verification of a package (magic, project, per-image markers and, in
// progress mode, CRCs) and the progress thread that reports how far the
// reading has come.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/crc32.h"
#include "package/digest_thread.h"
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

// The display's steps and the verification's messages never cross: once a
// message is due the thread shows no further step, so a refusal stays the
// last line of the display on a terminal and a pipe alike, however the two
// threads are scheduled.
std::mutex display_mutex;
bool display_quiet = false;

// Every percentage from the last published one up to p, once each, in order.
void publish_up_to(int p) {
    std::lock_guard<std::mutex> lock(display_mutex);
    if (display_quiet) return;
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
        if (pos >= 0)
            fw::publish_up_to(fw::percent_at(static_cast<uint32_t>(std::min<long long>(pos, 0xFFFFFFFF)), size));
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

// The checks of one package, stage by stage, in the order they run. Each
// stage prints its own refusal and returns false; the first refusal ends
// the verification.
class Verification {
public:
    // signature is null where the read hashes nothing for a signature.
    // observer (may be null) sees what the read finds.
    Verification(FILE *f, const char *file, const std::string &shown_file, uint64_t size_on_disk, const char *project,
                 bool progress_mode, RidingSignatureCheck *signature, const VerifyObserver *observer)
        : f_(f),
          file_(file),
          shown_file_(shown_file),
          size_on_disk_(size_on_disk),
          project_(project),
          progress_mode_(progress_mode),
          signature_(signature),
          observer_(observer),
          observed_(observer && observer->bytes.take ? &observer->bytes : nullptr) {
        image_sink_.first = signature_ ? signature_->sink() : nullptr;
        image_sink_.second = observed_;
    }

    bool run() {
        return read_header() && check_header() && read_directory() && check_layout() && check_images() && read_rest() &&
               check_signature();
    }

private:
    // The 64-byte header, into the signature's hash.
    bool read_header() {
        if (std::fread(&raw_, 1, sizeof raw_, f_) != sizeof raw_) {
            verification_message("read error! (%s, sz=%d) \n", shown_file_.c_str(), static_cast<int>(sizeof raw_));
            return false;
        }
        if (signature_) signature_->take(&raw_, sizeof raw_);
        observe(&raw_, sizeof raw_);
        h_ = pkg::decode(raw_);
        return true;
    }

    // The image count, the magic and the project.
    bool check_header() const {
        if (h_.num_image < 1 || h_.num_image > FW_MAX_IMAGES) {
            verification_message("num image invalid (%d) \n", static_cast<int>(h_.num_image));
            return false;
        }
        // The header as text from its first byte, bounded by the header.
        const char *text = reinterpret_cast<const char *>(&raw_);
        if (!pkg::magic_ok(raw_.magic)) {
            // The 4-byte field alone: without a NUL it would run on into
            // the user version.
            verification_message("[MAGIC] Set: %s, Fw: %s \n", "ZEF",
                                 printable_text(raw_.magic, sizeof raw_.magic).c_str());
            return false;
        }
        if (project_ && std::strncmp(project_, raw_.ver_proj, sizeof raw_.ver_proj) != 0) {
            const char *proj = text + offsetof(pkg::RawHeader, ver_proj);
            const size_t room = sizeof raw_ - offsetof(pkg::RawHeader, ver_proj);
            verification_message("[PROJECT] Set: %s, Fw: %s \n", project_, printable_text(proj, room).c_str());
            return false;
        }
        return true;
    }

    // The directory's entries, into the signature's hash.
    bool read_directory() {
        const size_t dir_bytes = h_.num_image * pkg::kEntrySize;
        if (std::fread(raw_dir_, 1, dir_bytes, f_) != dir_bytes) {
            verification_message("read error! (%s, sz=%d) \n", shown_file_.c_str(), static_cast<int>(dir_bytes));
            return false;
        }
        if (signature_) signature_->take(raw_dir_, dir_bytes);
        observe(raw_dir_, dir_bytes);
        return true;
    }

    // The images must lie where a well-formed package has them and inside
    // the file: the writers copy each from its offset, while the walk of
    // check_images() takes them back to back. Judged before any CRC.
    bool check_layout() const {
        uint64_t at = pkg::first_image_offset(h_.num_image);
        for (uint32_t k = 0; k < h_.num_image; ++k) {
            const fw_image_entry e = pkg::decode(raw_dir_[k]);
            if (e.offset != at) {
                verification_message("%d: [IMG-OFFSET] Set: 0x%llx, Fw: 0x%x \n", static_cast<int>(k),
                                     static_cast<unsigned long long>(at), e.offset);
                return false;
            }
            at += e.size;
            if (at > size_on_disk_) {
                verification_message(
                    "%d: [IMG-SIZE] image of 0x%x bytes ends at %llu, past the end of %s (%llu bytes) \n",
                    static_cast<int>(k), e.size, static_cast<unsigned long long>(at), shown_file_.c_str(),
                    static_cast<unsigned long long>(size_on_disk_));
                return false;
            }
        }
        return true;
    }

    // Each image's marker, then in progress mode its CRC (the pass the
    // progress display follows, feeding the signature's hash); in quick
    // mode the image is skipped by a seek.
    bool check_images() {
        for (uint32_t k = 0; k < h_.num_image; ++k) {
            const fw_image_entry e = pkg::decode(raw_dir_[k]);
            const uint32_t want = pkg::img_magic(k);
            if (e.magic != want) {
                verification_message("%d: [IMG-MAGIC] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(k), want, e.magic);
                return false;
            }
            if (progress_mode_) {
                // With a signature to check, each image also gets its
                // Poly1305 tag from this read: what its writer compares
                // against. The CRC and the tag are taken on one thread,
                // the signature's hash on another.
                const bool digest = signature_ && signature_->sink();
                if (digest && !digests_) digests_.reset(new DigestThread(DigestKind::poly1305, signature_->sink()));
                ImageDigest seen;
                if (digest) {
                    if (!signed_image_pass(e, seen)) return false;
                } else {
                    seen.crc = buffered_image_crc(f_, e.size, image_sink_.get());
                }
                const uint32_t crc = seen.crc;
                if (observer_ && observer_->image_crc) observer_->image_crc(observer_->context, k, crc);
                if (crc != e.crc32) {
                    verification_message("%d: [IMG-CRC32] Set: 0x%x, Fw: 0x%x \n", static_cast<int>(k), crc, e.crc32);
                    return false;
                }
                CheckedImage checked;
                checked.offset = e.offset;
                checked.size = e.size;
                checked.crc32 = e.crc32;
                checked.digest = seen;
                if (!digest || digests_->ready()) add_checked_image(std::move(checked));
            } else if (fseeko(f_, static_cast<off_t>(e.size), SEEK_CUR) != 0) {
                // off_t, not long: an image of 2 GiB or more must not seek backwards on 32-bit ARM.
                verification_message("fseek error! (%d, 0x%x, SEEK_CUR) \n", static_cast<int>(k), e.size);
                return false;
            }
        }
        return true;
    }

    // One image of a signed read: read from the file straight into the
    // digest thread's pieces (no copy through the stream's buffer), each
    // piece shown to the observer here, then handed to the threads for the
    // signature's hash and the image's CRC and tag. The stream is left just
    // behind the image. A read error or an early end leaves the CRC short,
    // which the caller refuses.
    bool signed_image_pass(const fw_image_entry &e, ImageDigest &out) {
        const int fd = fileno(f_);
        const off_t start = ftello(f_);
        uint64_t done = 0;
        while (done < e.size) {
            uint8_t *p = digests_->piece();
            const size_t want = static_cast<size_t>(std::min<uint64_t>(PieceThread::kPieceBytes, e.size - done));
            const ssize_t n = ::pread(fd, p, want, start + static_cast<off_t>(done));
            if (n <= 0) {
                if (n < 0) verification_message("cannot read input file \n");
                digests_->hand(0);
                break;
            }
            observe(p, static_cast<size_t>(n));
            digests_->hand(static_cast<size_t>(n));
            done += static_cast<uint64_t>(n);
            published_position.store(static_cast<long long>(start) + static_cast<long long>(done),
                                     std::memory_order_relaxed);
        }
        out = digests_->end_image();
        if (fseeko(f_, start + static_cast<off_t>(done), SEEK_SET) != 0) {
            verification_message("fseek error! (0x%llx, SEEK_SET) \n",
                                 static_cast<unsigned long long>(start) + static_cast<unsigned long long>(done));
            return false;
        }
        return true;
    }

    // The rest of the file, for an observer that hashes it all; the
    // signature check takes it from here too.
    bool read_rest() {
        if (!observed_ || !observer_->read_to_end || !progress_mode_) return true;
        uint8_t rest[4096];
        for (size_t n; (n = std::fread(rest, 1, sizeof rest, f_)) > 0;) {
            observe(rest, n);
            if (signature_) signature_->take(rest, n);
        }
        return true;
    }

    void observe(const void *bytes, size_t size) const {
        if (observed_) observed_->take(observed_->context, static_cast<const uint8_t *>(bytes), size);
    }

    // Judged after the CRCs: a good signature excuses no damage.
    bool check_signature() { return !signature_ || signature_->finish(file_, f_); }

    FILE *const f_;
    const char *const file_;
    const std::string &shown_file_;
    const uint64_t size_on_disk_;
    const char *const project_;
    const bool progress_mode_;
    RidingSignatureCheck *const signature_;
    const VerifyObserver *const observer_;
    const ByteSink *const observed_;
    TeeSink image_sink_;
    std::unique_ptr<DigestThread> digests_;
    pkg::RawHeader raw_;
    fw_meta_header h_{};
    pkg::RawEntry raw_dir_[FW_MAX_IMAGES];
};

// The progress display of a progress-mode verification: "micom_updater
// progress 1", the shared state reset, the thread started on the stream.
// Without the thread the verification is still whole; only the display is
// missing.
class ProgressDisplay {
public:
    void start(FILE *stream, uint32_t *file_size) {
        os().system("micom_updater progress 1");
        {
            std::lock_guard<std::mutex> lock(wake_mutex);
            finished_ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(display_mutex);
            display_quiet = false;
        }
        store(own_progress, 0);
        store(progress, 0);
        store(stop_progress_trace, 0);
        published_position.store(0, std::memory_order_relaxed);
        published_stream.store(stream, std::memory_order_release);
        started_ = pthread_create(&thread_, nullptr, progress_trace, file_size) == 0;
    }

    // After the last stage: the thread completes the display to 100 after
    // a whole successful pass, and is joined.
    void end(bool ok, bool progress_mode) {
        if (ok) {
            std::lock_guard<std::mutex> lock(wake_mutex);
            finished_ok = true;
        }
        // In progress mode raised on success too: a file that goes on after
        // its last image never brings the position to 100, and the join
        // must end.
        if (!ok || progress_mode) store(stop_progress_trace, 1);
        if (started_) {
            wake_progress_thread();
            pthread_join(thread_, nullptr);
        }
        published_stream.store(nullptr, std::memory_order_release);
    }

private:
    pthread_t thread_{};
    bool started_ = false;
};

// The package's stream with, in progress mode, a large page-aligned
// buffer. Only progress mode reads the images; without it each image is
// skipped by a seek, after which the C library refills its buffer: a large
// one there only reads bytes nobody looks at. Page-aligned, the kernel
// copies into it at full speed.
std::unique_ptr<char, decltype(&std::free)> stream_buffer_for(int progress_mode) {
    std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    if (progress_mode) {
        void *mem = nullptr;
        if (::posix_memalign(&mem, kPageBytes, kStreamBuffer) == 0) buffer.reset(static_cast<char *>(mem));
    }
    return buffer;
}

}  // namespace

void verification_message(const char *format, ...) {
    {
        std::lock_guard<std::mutex> lock(display_mutex);
        display_quiet = true;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

int verify_file(const char *path, const char *project, int progress_mode, const VerifyObserver *observer) {
    if (path == nullptr) {
        std::fprintf(stderr, "filepath is NULL \n");
        return -1;
    }
    forget_checked_package();
    const std::string joined = package_path(path);
    const char *file = joined.empty() ? nullptr : joined.c_str();
    // Declared before the stream so it outlives the stream's close.
    const auto stream_buffer = stream_buffer_for(progress_mode);
    UniqueFile stream(file ? std::fopen(file, "rb") : nullptr);
    fp = stream.get();
    own_stream.store(stream.get(), std::memory_order_release);
    if (!stream) {
        std::fprintf(stderr, "open error! (%s) \n", printable_text(file ? file : path, SIZE_MAX).c_str());
        return -1;
    }
    if (stream_buffer) std::setvbuf(stream.get(), stream_buffer.get(), _IOFBF, kStreamBuffer);
    // The file's name as messages show it: it comes from the card.
    const std::string shown_file = printable_text(file, SIZE_MAX);
    // The size from the inode: a seek to the end would read the last block.
    struct stat st;
    const uint64_t size_on_disk = ::fstat(fileno(stream.get()), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

    // A device that trusts keys has every package it verifies in progress
    // mode checked for a signature too, from the same read.
    RidingSignatureCheck signature;
    if (progress_mode && !signature.load_keys(project)) {
        // The stream closes on return: fp must not be left pointing at it.
        stream.reset();
        fp = nullptr;
        own_stream.store(nullptr, std::memory_order_release);
        return -1;
    }
    const bool signed_read = progress_mode && signature.needed();
    if (signed_read) signature.read_signature(file);

    // What this read checks, the writers compare with; a failed read
    // leaves nothing to compare with.
    if (progress_mode) begin_checked_package(file);
    uint32_t file_size = static_cast<uint32_t>(size_on_disk);
    ProgressDisplay display;
    if (progress_mode) display.start(stream.get(), &file_size);
    Verification verification(stream.get(), file, shown_file, size_on_disk, project, progress_mode != 0,
                              signed_read ? &signature : nullptr, observer);
    const bool ok = verification.run();
    if (!ok) forget_checked_package();
    display.end(ok, progress_mode != 0);
    own_stream.store(nullptr, std::memory_order_release);
    stream.reset();
    fp = nullptr;
    return ok ? 0 : -1;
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
