// Lock annotations that clang's -Wthread-safety checks (the test command runs that pass
// over every file); other compilers see nothing. A capability is a lock; a field
// GUARDED_BY(lock) is touched only while lock is held; a function that REQUIRES(lock) is
// called only with it held.
#pragma once

#if defined(__clang__)
#define ZENTAK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZENTAK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZENTAK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZENTAK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZENTAK_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRED_BEFORE(...) ZENTAK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZENTAK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define PT_GUARDED_BY(x) ZENTAK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZENTAK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZENTAK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZENTAK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZENTAK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZENTAK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZENTAK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZENTAK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZENTAK_THREAD_ANNOTATION(assert_capability(x))
#define TRY_ACQUIRE(...) ZENTAK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZENTAK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZENTAK_THREAD_ANNOTATION(no_thread_safety_analysis)
