#include "platform/WorkerPool.h"

#include <pthread.h>

namespace quillmere {

WorkerPool::WorkerPool(size_t threadCount, std::string name) {
    if (threadCount == 0) threadCount = std::max(1u, std::thread::hardware_concurrency());
    threads_.reserve(threadCount);
    for (size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { runWorker(); });
        pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    available_.notify_one();
}

void WorkerPool::runWorker() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace quillmere
