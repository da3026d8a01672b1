#include "LockCounter.h"

#include <pthread.h>

// glibc's own entry points, bound to their versioned names so that the definitions below can take
// the public names.
extern "C" int veyraRealMutexLock (pthread_mutex_t*);
extern "C" int veyraRealMutexTrylock (pthread_mutex_t*);
extern "C" int veyraRealRdlock (pthread_rwlock_t*);
extern "C" int veyraRealWrlock (pthread_rwlock_t*);
__asm__ (".symver veyraRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver veyraRealMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__ (".symver veyraRealRdlock, pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver veyraRealWrlock, pthread_rwlock_wrlock@GLIBC_2.2.5");

namespace
{
thread_local std::size_t lockCalls = 0;
thread_local int armed = 0;

inline void note() noexcept
{
    if (armed > 0)
        ++lockCalls;
}
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    note();
    return veyraRealMutexLock (m);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* m)
{
    note();
    return veyraRealMutexTrylock (m);
}

extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    note();
    return veyraRealRdlock (l);
}

extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    note();
    return veyraRealWrlock (l);
}

namespace limit::test
{
LockCounter::LockCounter() : start (lockCalls) { ++armed; }
LockCounter::~LockCounter() { --armed; }
std::size_t LockCounter::count() const { return lockCalls - start; }
} // namespace limit::test
