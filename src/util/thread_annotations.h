// Which lock guards which member, said in the code: clang's thread-safety attributes under
// clang, nothing elsewhere. They name the mutex a member is read and written under, and the lock
// a function expects its caller to hold or not to hold.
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
// The caller does not hold the mutexes: the function takes them itself.
#define EXCLUDES(...) KENDRIVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
