// SPDX-License-Identifier: MIT
#include "package/digest_thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>

namespace fw {
namespace {

// Pieces in flight: enough to keep the works busy, 1 MiB of memory.
constexpr size_t kPieces = 8;

// Threads pay only where the process may run on more than one CPU: on one,
// they would take turns with the reader and add their switches.
bool several_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query counts as one CPU, so the works then run inline. The affinity mask is what
    // counts: a process pinned to one core of a four-core machine gets false.
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace

// The mutex m guards the queues, the busy flags, users, free and stop. The workers read buffer
// contents without it: a buffer that is out of free is not written again until every work has
// counted itself off in users.
struct PieceThread::State {
    struct Worker {
        State *state;
        ByteSink work;
        std::deque<std::pair<size_t, size_t>> full;  // buffer, bytes
        // Set while a popped piece is being worked on. The piece is in no queue then, so drain()
        // needs this flag to see it.
        bool busy = false;
        bool threaded = false;
        pthread_t thread{};
    };
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int> users;  // per buffer: the works still to do it
    std::vector<std::unique_ptr<Worker>> workers;
    bool threaded = false;  // every work has its thread
    std::mutex m;
    std::condition_variable changed;
    std::vector<size_t> free;  // buffers to read into
    size_t current = 0;        // the buffer piece() gave
    bool stop = false;

    static void *run(void *arg) {
        Worker *w = static_cast<Worker *>(arg);
        pthread_setname_np(pthread_self(), "fw-digest");
        w->state->loop(*w);
        return nullptr;
    }
    // Pops under the lock, works without it, then takes it again to report. The works therefore
    // run side by side, while each one sees its pieces in queue order.
    void loop(Worker &w) {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [&] { return stop || !w.full.empty(); });
            // Reached with an empty queue only when stop is set, since the wait ends for one or
            // the other.
            if (w.full.empty()) return;
            const std::pair<size_t, size_t> p = w.full.front();
            w.full.pop_front();
            w.busy = true;
            lock.unlock();
            w.work.take(w.work.context, buffers[p.first].data(), p.second);
            lock.lock();
            w.busy = false;
            // The last work to finish a buffer puts it back; with two works, users goes 2, 1, 0.
            if (--users[p.first] == 0) free.push_back(p.first);
            // One condition variable serves the workers, piece() and drain(), so waking a single
            // waiter could wake the wrong one.
            changed.notify_all();
        }
    }
    void stop_all() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
            // Pieces not yet begun are dropped, while one under way is finished before its thread
            // can be joined.
            for (auto &w : workers) w->full.clear();
            changed.notify_all();
        }
        for (auto &w : workers)
            if (w->threaded) pthread_join(w->thread, nullptr);
    }
};

PieceThread::PieceThread(const std::vector<ByteSink> &works) : s_(new State) {
    s_->buffers.resize(kPieces);
    s_->users.assign(kPieces, 0);
    for (size_t k = 0; k < kPieces; ++k) {
        s_->buffers[k].resize(kPieceBytes);
        s_->free.push_back(k);
    }
    s_->threaded = several_cpus();
    for (const ByteSink &work : works) {
        std::unique_ptr<State::Worker> w(new State::Worker);
        // State and work must be set before the thread starts. The Worker lives on the heap, so
        // the pointer given to the thread holds when the vector grows.
        w->state = s_.get();
        w->work = work;
        // After one failure no further thread is tried. If the second of two fails, the first is
        // stopped and joined below, and both works run inline.
        w->threaded = s_->threaded && pthread_create(&w->thread, nullptr, &State::run, w.get()) == 0;
        s_->threaded = s_->threaded && w->threaded;
        s_->workers.push_back(std::move(w));
    }
    // A work without its thread: all run inline, keeping their order.
    if (!s_->threaded) s_->stop_all();
}

PieceThread::~PieceThread() {
    if (s_->threaded) s_->stop_all();
}

// Each call needs one hand() after it, with 0 if nothing was read: current remembers a single
// buffer. With all buffers in use the reader waits here, which bounds the memory.
uint8_t *PieceThread::piece() {
    if (!s_->threaded) return s_->buffers[0].data();
    std::unique_lock<std::mutex> lock(s_->m);
    s_->changed.wait(lock, [&] { return !s_->free.empty(); });
    s_->current = s_->free.back();
    s_->free.pop_back();
    return s_->buffers[s_->current].data();
}

void PieceThread::hand(size_t size) {
    if (!s_->threaded) {
        if (size != 0)
            for (auto &w : s_->workers) w->work.take(w->work.context, s_->buffers[0].data(), size);
        return;
    }
    std::lock_guard<std::mutex> lock(s_->m);
    if (size == 0 || s_->workers.empty()) {
        // Nothing to work on, so the buffer goes straight back; no work would count it down.
        s_->free.push_back(s_->current);
        return;
    }
    // Set under the same lock as the queueing, before any worker can count it down.
    s_->users[s_->current] = static_cast<int>(s_->workers.size());
    for (auto &w : s_->workers) w->full.emplace_back(s_->current, size);
    s_->changed.notify_all();
}

// Covers pieces handed over, not one still held from piece(). Taking the lock after the workers
// released it also makes their results visible to the caller.
void PieceThread::drain() {
    if (!s_->threaded) return;
    std::unique_lock<std::mutex> lock(s_->m);
    s_->changed.wait(lock, [&] {
        return std::all_of(s_->workers.begin(), s_->workers.end(),
                           [](const std::unique_ptr<State::Worker> &w) { return w->full.empty() && !w->busy; });
    });
}

DigestThread::DigestThread(DigestKind kind, const ByteSink *beside) : kind_(kind), hasher_(new ImageHasher(kind)) {
    std::vector<ByteSink> works;
    // The other work comes first, so it also runs first when the works are inline.
    if (beside) works.push_back(*beside);
    works.push_back(ByteSink{&DigestThread::work, this});
    pieces_.reset(new PieceThread(works));
}

DigestThread::~DigestThread() { pieces_.reset(); }

bool DigestThread::ready() const { return hasher_->ready(); }

void DigestThread::work(void *context, const uint8_t *bytes, size_t size) {
    DigestThread *t = static_cast<DigestThread *>(context);
    t->crc_ = crc::active()(t->crc_, bytes, size);
    if (t->kind_ != DigestKind::crc32) t->hasher_->update(bytes, size);
}

ImageDigest DigestThread::end_image() {
    // After this no work touches crc_ or hasher_, which have no lock of their own, so they can be
    // read and replaced here.
    pieces_->drain();
    ImageDigest d = kind_ == DigestKind::crc32 ? ImageDigest() : hasher_->final();
    // The raw register, without a final inversion.
    d.crc = crc_;
    crc_ = 0xFFFFFFFFu;
    hasher_.reset(new ImageHasher(kind_));
    return d;
}

}  // namespace fw
