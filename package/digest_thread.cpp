// SPDX-License-Identifier: MIT
#include "package/digest_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace fw {
namespace {

// Pieces in flight: enough to keep the hashing busy, little memory.
constexpr size_t kQueued = 8;

}  // namespace

struct DigestThread::State {
    DigestKind kind;
    std::unique_ptr<ImageHasher> hasher;  // the image being hashed (by the thread, or inline)
    bool threaded = false;
    pthread_t thread{};
    std::mutex m;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queue;  // pieces; an empty one ends the image
    std::vector<std::vector<uint8_t>> spare;
    bool stop = false;
    bool result_ready = false;
    ImageDigest result;

    static void *run(void *arg) {
        static_cast<State *>(arg)->loop();
        return nullptr;
    }
    void loop() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            std::vector<uint8_t> piece = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
            lock.unlock();
            const bool end = piece.empty();
            if (!end) hasher->update(piece.data(), piece.size());
            ImageDigest d;
            if (end) {
                d = hasher->final();
                hasher.reset(new ImageHasher(kind));
            }
            lock.lock();
            if (end) {
                result = d;
                result_ready = true;
                changed.notify_all();
            } else if (spare.size() < kQueued) {
                piece.clear();
                spare.push_back(std::move(piece));
            }
        }
    }
};

DigestThread::DigestThread(DigestKind kind) : s_(new State) {
    s_->kind = kind;
    s_->hasher.reset(new ImageHasher(kind));
    if (!s_->hasher->ready()) return;
    s_->threaded = pthread_create(&s_->thread, nullptr, &State::run, s_.get()) == 0;
}

DigestThread::~DigestThread() {
    if (!s_->threaded) return;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        s_->stop = true;
        s_->queue.clear();
        s_->changed.notify_all();
    }
    pthread_join(s_->thread, nullptr);
}

bool DigestThread::ready() const { return s_->hasher != nullptr && s_->hasher->ready(); }

void DigestThread::take(const uint8_t *bytes, size_t size) {
    if (size == 0) return;
    if (!s_->threaded) {
        s_->hasher->update(bytes, size);
        return;
    }
    std::unique_lock<std::mutex> lock(s_->m);
    s_->changed.wait(lock, [&] { return s_->queue.size() < kQueued; });
    std::vector<uint8_t> piece;
    if (!s_->spare.empty()) {
        piece = std::move(s_->spare.back());
        s_->spare.pop_back();
    }
    lock.unlock();
    piece.assign(bytes, bytes + size);
    lock.lock();
    s_->queue.push_back(std::move(piece));
    s_->changed.notify_all();
}

ImageDigest DigestThread::end_image() {
    if (!s_->threaded) {
        const ImageDigest d = s_->hasher->final();
        s_->hasher.reset(new ImageHasher(s_->kind));
        return d;
    }
    std::unique_lock<std::mutex> lock(s_->m);
    s_->result_ready = false;
    s_->queue.emplace_back();
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return s_->result_ready; });
    return s_->result;
}

}  // namespace fw
