// Locking mistakes that clang's thread-safety analysis must refuse through
// server/mutex.h, one per CASE_* macro, and the right uses (CASE_fine), which
// it must accept. Compiled by thread_annotations_test.sh, never linked.
#include "server/mutex.h"

using server::CondVar;
using server::Mutex;
using server::MutexLock;

class Counter {
 public:
  int run() {
#if defined(CASE_fine)
    MutexLock lock(mu_);
    ++n_;
    add_held();
    lock.unlock();
    lock.lock();
    while (n_ == 0) changed_.wait(mu_);
    changed_.wait_for(mu_, std::chrono::milliseconds(1));
    return n_;
#elif defined(CASE_write_unlocked)
    ++n_;
    return 0;
#elif defined(CASE_read_unlocked)
    return n_;
#elif defined(CASE_call_unlocked)
    add_held();
    return 0;
#elif defined(CASE_wait_unlocked)
    changed_.wait(mu_);
    return 0;
#elif defined(CASE_write_after_unlock)
    MutexLock lock(mu_);
    lock.unlock();
    ++n_;
    return 0;
#elif defined(CASE_lock_twice)
    MutexLock first(mu_);
    MutexLock second(mu_);
    return n_;
#else
#error "no CASE_ given"
#endif
  }

 private:
  void add_held() REQUIRES(mu_) { ++n_; }

  Mutex mu_;
  CondVar changed_;
  int n_ GUARDED_BY(mu_) = 0;
};

int counter_run() {
  Counter c;
  return c.run();
}
