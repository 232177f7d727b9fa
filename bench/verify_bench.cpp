// SPDX-License-Identifier: MIT
// Progress-mode verification of a package against its bounds:
//   cat     `cat FILE > /dev/null`, the plain read of the same cached file
//   nothread the verification's reading and CRCs with the module's own
//            stream reader and buffer, but no progress thread
//   progress fw_verify_file in progress mode (with the progress thread)
//   signed   the same on a device that trusts a key: the package's
//            signature is checked from the same read (where the build has
//            signatures); libsodium is started by the verification itself,
//            as on the device (the key and signature are made in a child)
//   b2sum    `b2sum FILE > /dev/null`, the same hash by itself (with signed)
//   quick    the quick mode on that device: fw_verify_file without
//            progress, then the signature check's own read of the file
// Each is run REPS times, interleaved; printed one line per mode as
// "mode best_wall_s best_cpu_s median_wall_s median_cpu_s reads": the best
// run is the one least disturbed by other load on the machine; reads is the
// bytes the process read (rchar) in one run over the package's size, so a
// verification that reads the file once shows about 1.
//
//   bench_verify PACKAGE [REPS]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "os/os.h"
#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/crc32.h"
#include "package/package_format.h"
#ifdef FW_HAVE_SIGNATURES
#include <sodium.h>

#include "package/minisign.h"
#include "package/signature.h"
#include "package/signature_check.h"
#endif

extern char **environ;

namespace {

// The progress mode's device command has no device here.
class BenchOs final : public fw::Os {
public:
    int mount(const char *, const char *, const char *, unsigned long, const void *) override { return -1; }
    int umount(const char *) override { return -1; }
    int umount2(const char *, int) override { return -1; }
    int system(const char *) override { return 0; }
    void sleep(unsigned) override {}
    void usleep(unsigned long) override {}
    void sync() override {}
    bool local_time(struct tm *) override { return false; }
    int display_request(int, unsigned long, void *) override { return -1; }
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double cpu(int who) {
    rusage u;
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Sample {
    double wall, cpu;
};

// program FILE, its output to /dev/null.
bool run_on(const char *program, const char *path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(path), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, program, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int st;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The verification's own work, without the thread: the same page-aligned
// stream buffer and the same reader of it.
bool verify_without_thread(const char *path) {
    void *mem = nullptr;
    if (posix_memalign(&mem, 4096, 128 * 1024) != 0) return false;
    std::unique_ptr<char, decltype(&std::free)> vbuf(static_cast<char *>(mem), &std::free);
    fw::UniqueFile f(std::fopen(path, "rb"));
    if (!f) return false;
    std::setvbuf(f.get(), vbuf.get(), _IOFBF, 128 * 1024);
    fw::pkg::RawHeader raw;
    if (std::fread(&raw, 1, sizeof raw, f.get()) != sizeof raw) return false;
    const fw_meta_header h = fw::pkg::decode(raw);
    if (h.num_image < 1 || h.num_image > FW_MAX_IMAGES) return false;
    fw::pkg::RawEntry dir[FW_MAX_IMAGES];
    if (std::fread(dir, sizeof dir[0], h.num_image, f.get()) != h.num_image) return false;
    for (uint32_t k = 0; k < h.num_image; ++k) {
        const fw_image_entry e = fw::pkg::decode(dir[k]);
        if (e.magic != fw::pkg::img_magic(k) || fw::buffered_image_crc(f.get(), e.size) != e.crc32) return false;
    }
    return true;
}

// What an upgrade's writers add: each image read once more from the
// package, its digest taken on the way (Poly1305 with trusted keys, CRC-32
// without), the bytes handed on to nothing.
bool feed_images(const char *path, fw::DigestKind kind) {
    fw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    fw::pkg::RawHeader raw;
    if (!fd || ::pread(fd.get(), &raw, sizeof raw, 0) != sizeof raw) return false;
    const fw_meta_header h = fw::pkg::decode(raw);
    if (h.num_image < 1 || h.num_image > FW_MAX_IMAGES) return false;
    fw::pkg::RawEntry dir[FW_MAX_IMAGES];
    const size_t dir_bytes = h.num_image * sizeof dir[0];
    if (::pread(fd.get(), dir, dir_bytes, sizeof raw) != ssize_t(dir_bytes)) return false;
    std::vector<uint8_t> buf(256 * 1024);
    for (uint32_t k = 0; k < h.num_image; ++k) {
        const fw_image_entry e = fw::pkg::decode(dir[k]);
        fw::ImageHasher hasher(kind);
        if (!hasher.ready()) return false;
        for (uint64_t done = 0; done < e.size;) {
            const size_t want = size_t(std::min<uint64_t>(buf.size(), e.size - done));
            const ssize_t n = ::pread(fd.get(), buf.data(), want, off_t(e.offset + done));
            if (n <= 0) return false;
            hasher.update(buf.data(), size_t(n));
            done += uint64_t(n);
        }
        const fw::ImageDigest d = hasher.final();
        if (kind == fw::DigestKind::crc32 && d.crc != e.crc32) return false;
    }
    return true;
}

// Bytes this process has read so far, as the kernel counts them.
long long bytes_read() {
    FILE *f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    long long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "rchar: %lld", &n) == 1) break;
    std::fclose(f);
    return n;
}

#ifdef FW_HAVE_SIGNATURES
// A device root (dir) that trusts a fresh key, and the package's signature
// by it beside the package.
bool make_signed_device(const std::string &dir, const char *package) {
    if (!fw::minisign::crypto_ready()) return false;
    fw::minisign::SecretKey key;
    uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, key.key);
    randombytes_buf(key.key_id, sizeof key.key_id);
    uint8_t prehash[fw::minisign::kPrehashBytes];
    if (!fw::prehash_file(package, prehash)) return false;
    const std::string keys = dir + "/etc/fw_keys";
    if (std::system(("mkdir -p '" + keys + "'").c_str()) != 0) return false;
    auto write = [](const std::string &path, const std::string &text) {
        FILE *f = std::fopen(path.c_str(), "w");
        bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f) ok = std::fclose(f) == 0 && ok;
        return ok;
    };
    // Signed as fwpack signs a release: for the device's project.
    return write(keys + "/bench.pub", fw::minisign::public_key_file(key)) &&
           write(dir + "/etc/fw_project", "BENCH\n") &&
           write(std::string(package) + ".minisig",
                 fw::minisign::sign_prehashed(key, prehash, "bench\tproject:BENCH\tsecurity_version:0"));
}

// The recovery's signed read: the signature checked over the whole file,
// image 0 kept in memory on the way (then judged and written from there).
bool recovery_read(const char *path) {
    fw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    fw::pkg::RawEntry raw;
    if (!fd || ::pread(fd.get(), &raw, sizeof raw, fw::pkg::kHeaderSize) != sizeof raw) return false;
    const fw_image_entry kernel = fw::pkg::decode(raw);
    return fw::check_device_signature(path, nullptr, 0) == FW_SIG_VALID && fw::capture_image(path, kernel) &&
           fw::captured_image(path, kernel) != nullptr;
}

// The upgrade's quick mode on a device that trusts a key.
bool quick_read(const char *path) {
    return fw_verify_file(path, nullptr, 0) == 0 && fw::check_device_signature(path, nullptr) == FW_SIG_VALID;
}

bool prehash_only(const char *path) {
    uint8_t out[fw::minisign::kPrehashBytes];
    return fw::prehash_file(path, out);
}

// The signed device, made in a child process: this one must not start
// libsodium before the verification does, or the measure would hide what
// a late start costs the device (libsodium picks its fast hashes in
// sodium_init()). "" when it cannot be made.
std::string signed_device(const char *package) {
    char dir[] = "/tmp/bench-device-XXXXXX";
    if (!::mkdtemp(dir)) return "";
    const pid_t pid = ::fork();
    if (pid == 0) _exit(make_signed_device(dir, package) ? 0 : 1);
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
        return "";
    }
    return dir;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_verify PACKAGE [REPS]\n");
        return 2;
    }
    const char *path = argv[1];
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    BenchOs bench_os;
    fw::ScopedOs scoped(bench_os);
    // The progress display would only measure the terminal.
    if (!std::getenv("BENCH_STDERR") && !std::freopen("/dev/null", "w", stderr)) return 1;

    // cat and b2sum run as children; b2sum (BLAKE2b-512, the signature's
    // hash) is the bound for the signed verification.
    // recovery: the recovery's signed read as it runs (the kernel kept);
    // prehash: the whole-file hash alone, which is what the recovery's
    // signature check read and hashed before the kernel was kept; feedblake
    // and feedcrc: what the upgrade's writers add with and without keys;
    // quick: the signed check of the quick mode.
    const char *modes[] = {"cat",      "nothread", "progress", "signed",  "b2sum",
                           "recovery", "prehash",  "feedmac",  "feedcrc", "quick"};
    constexpr int kModes = 10;
    bool have[kModes] = {true, true, true, false, false, false, false, false, true, false};
    auto child = [](int m) { return m == 0 || m == 4; };
    std::string device;
#ifdef FW_HAVE_SIGNATURES
    device = signed_device(path);
    have[3] = !device.empty();
    have[4] = have[3] && run_on("b2sum", path);
    have[5] = have[6] = have[7] = have[9] = have[3];
#endif
    // BENCH_ONLY="signed quick" runs those modes alone (for a profiler).
    if (const char *only = std::getenv("BENCH_ONLY")) {
        for (int m = 0; m < kModes; ++m) {
            bool listed = false;
            for (const char *at = only; (at = std::strstr(at, modes[m])) != nullptr; at += std::strlen(modes[m])) {
                const size_t len = std::strlen(modes[m]);
                const bool starts = at == only || at[-1] == ' ' || at[-1] == ',';
                listed |= starts && (at[len] == '\0' || at[len] == ' ' || at[len] == ',');
            }
            have[m] = have[m] && listed;
        }
    }
    std::vector<Sample> samples[kModes];
    long long reads[kModes] = {};
    run_on("cat", path);  // into the page cache
    for (int r = 0; r < reps; ++r) {
        // Alternate the order of the verifications, so none always runs in
        // another's wake (caches, frequency, other load).
        const int order[2][kModes] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 9, 8, 7, 6, 5, 4, 3, 2, 1}};
        for (int m : order[r % 2]) {
            if (!have[m]) continue;
            const int who = child(m) ? RUSAGE_CHILDREN : RUSAGE_SELF;
            const bool on_device = m == 3 || m == 5 || m == 9;
            if (on_device) fw_set_root(device.c_str());
            const long long r0 = bytes_read();
            const double c0 = cpu(who), t0 = now();
            bool ok;
            switch (m) {
            case 0: ok = run_on("cat", path); break;
            case 4: ok = run_on("b2sum", path); break;
            case 1: ok = verify_without_thread(path); break;
#ifdef FW_HAVE_SIGNATURES
            case 5: ok = recovery_read(path); break;
            case 6: ok = prehash_only(path); break;
            case 7: ok = feed_images(path, fw::DigestKind::poly1305); break;
            case 9: ok = quick_read(path); break;
#endif
            case 8: ok = feed_images(path, fw::DigestKind::crc32); break;
            default: ok = fw_verify_file(path, nullptr, 1) == 0;
            }
            const double t1 = now(), c1 = cpu(who);
            if (!child(m)) reads[m] = bytes_read() - r0;
            if (on_device) fw_set_root(nullptr);
            fw::forget_checked_package();
            if (!ok) {
                std::printf("error: %s failed on %s\n", modes[m], path);
                return 1;
            }
            samples[m].push_back({t1 - t0, c1 - c0});
        }
    }
    struct stat st;
    const double size = ::stat(path, &st) == 0 ? double(st.st_size) : 1;
    for (int m = 0; m < kModes; ++m) {
        if (!have[m]) continue;
        auto &v = samples[m];
        std::sort(v.begin(), v.end(), [](const Sample &a, const Sample &b) { return a.wall < b.wall; });
        const Sample &best = v.front(), &med = v[v.size() / 2];
        // cat and b2sum read in a child: one file's bytes by construction.
        std::printf("%s %.6f %.6f %.6f %.6f %.3f\n", modes[m], best.wall, best.cpu, med.wall, med.cpu,
                    child(m) ? 1.0 : double(reads[m]) / size);
    }
    if (!device.empty()) {
        std::system(("rm -rf '" + device + "'").c_str());
        ::unlink((std::string(path) + ".minisig").c_str());
    }
    return 0;
}
