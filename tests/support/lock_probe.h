#pragma once
#include <mutex>
#include <thread>

// Whether another thread could take the mutex now (well defined whoever holds it).
inline bool lock_free(std::mutex& mutex) {
    bool free = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            free = true;
            mutex.unlock();
        }
    }).join();
    return free;
}
