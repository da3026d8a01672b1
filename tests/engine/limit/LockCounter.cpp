#include "LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace
{
thread_local std::size_t lockCalls = 0;
thread_local int armed = 0;

inline void note() noexcept
{
    if (armed > 0)
        ++lockCalls;
}

/** The next definition of a lock function after this program's own (the C library's, or a
    sanitizer's wrapper of it), looked up once. */
template <typename Fn>
Fn nextDefinition (Fn& cache, const char* name) noexcept
{
    if (cache == nullptr)
        cache = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    return cache;
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwlockFn = int (*) (pthread_rwlock_t*);
MutexFn realMutexLock = nullptr;
MutexFn realMutexTrylock = nullptr;
RwlockFn realRdlock = nullptr;
RwlockFn realWrlock = nullptr;
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    note();
    return nextDefinition (realMutexLock, "pthread_mutex_lock") (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    note();
    return nextDefinition (realMutexTrylock, "pthread_mutex_trylock") (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    note();
    return nextDefinition (realRdlock, "pthread_rwlock_rdlock") (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    note();
    return nextDefinition (realWrlock, "pthread_rwlock_wrlock") (l);
}

namespace limit::test
{
LockCounter::LockCounter() : start (lockCalls) { ++armed; }
LockCounter::~LockCounter() { --armed; }
std::size_t LockCounter::count() const { return lockCalls - start; }
} // namespace limit::test
