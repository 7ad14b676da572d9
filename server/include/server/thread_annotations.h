// Clang's thread-safety attributes: which mutex guards a member, which
// functions need it held or take it. Clang checks them at compile time
// (-Wthread-safety, on in every clang build); other compilers see nothing.
//
// The rule: a member that threads share and that a mutex protects is
// GUARDED_BY that mutex (a Mutex of server/mutex.h; std::mutex carries no
// annotations), and a function that expects the mutex held says REQUIRES.
// Atomics and members set before the threads start need none.
#pragma once

#if defined(__clang__)
#define QUILL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUILL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a mutex).
#define CAPABILITY(x) QUILL_THREAD_ANNOTATION(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY QUILL_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(x) QUILL_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) QUILL_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller must hold the lock.
#define REQUIRES(...) QUILL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock (and returns holding it).
#define ACQUIRE(...) QUILL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function gives the lock back.
#define RELEASE(...) QUILL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `b`.
#define TRY_ACQUIRE(...) QUILL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it).
#define EXCLUDES(...) QUILL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The calling thread holds the lock: a fact the analysis cannot see.
#define ASSERT_CAPABILITY(x) QUILL_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) QUILL_THREAD_ANNOTATION(lock_returned(x))
// The function is not checked (say why where it is used).
#define NO_THREAD_SAFETY_ANALYSIS QUILL_THREAD_ANNOTATION(no_thread_safety_analysis)
