// Which lock guards which member, said in the code and checked by clang (-Wthread-safety; see
// util/mutex.h for the mutex types that carry these attributes): nothing under other compilers.
// They name the mutex a member is read and written under, and the lock a function expects its
// caller to hold or not to hold.
#pragma once

#if defined(__clang__)
#define KENDRIVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KENDRIVEL_THREAD_ANNOTATION(x)
#endif

// The member is read and written only with the mutex held.
#define GUARDED_BY(x) KENDRIVEL_THREAD_ANNOTATION(guarded_by(x))
// The caller holds the mutexes when it calls the function.
#define REQUIRES(...) KENDRIVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller holds the mutexes at least for reading.
#define REQUIRES_SHARED(...) KENDRIVEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller does not hold the mutexes: the function takes them itself.
#define EXCLUDES(...) KENDRIVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The attributes of the lock types themselves (util/mutex.h).
#define CAPABILITY(x) KENDRIVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KENDRIVEL_THREAD_ANNOTATION(scoped_lockable)
#define ACQUIRE(...) KENDRIVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KENDRIVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) KENDRIVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KENDRIVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) KENDRIVEL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KENDRIVEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KENDRIVEL_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS KENDRIVEL_THREAD_ANNOTATION(no_thread_safety_analysis)
