#pragma once
// Clang's thread-safety analysis (-Wthread-safety): state that a mutex
// guards is declared GUARDED_BY it, and the compiler refuses code that
// touches it without the lock. std::mutex carries no such annotations, so
// guarded state uses SyncMutex and its guards instead.
//
//   SyncMutex mutex_;
//   int count_ GUARDED_BY(mutex_) = 0;
//   void bump() EXCLUDES(mutex_) { SyncLock lock(mutex_); ++count_; }

#include <mutex>

#if defined(__clang__)
#define SORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SORVANE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SORVANE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SORVANE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SORVANE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) SORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) SORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) SORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) SORVANE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS SORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace sorvane::async {

// A std::mutex the analysis knows about.
class CAPABILITY("mutex") SyncMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For std::condition_variable, which wants the plain mutex.
  std::mutex& native() RETURN_CAPABILITY(this) { return m_; }

 private:
  std::mutex m_;
};

// Holds the lock for its scope.
class SCOPED_CAPABILITY SyncLock {
 public:
  explicit SyncLock(SyncMutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~SyncLock() RELEASE() { m_.unlock(); }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;

 private:
  SyncMutex& m_;
};

// A scoped lock that may be dropped early (to wake someone outside it) and
// taken again. Usable with std::condition_variable_any.
class SCOPED_CAPABILITY SyncUniqueLock {
 public:
  explicit SyncUniqueLock(SyncMutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~SyncUniqueLock() RELEASE() {
    if (held_) m_.unlock();
  }
  SyncUniqueLock(const SyncUniqueLock&) = delete;
  SyncUniqueLock& operator=(const SyncUniqueLock&) = delete;

  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    m_.unlock();
  }

 private:
  SyncMutex& m_;
  bool held_ = true;
};

}  // namespace sorvane::async
