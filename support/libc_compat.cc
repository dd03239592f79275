#include "support/libc_compat.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if TVK_HAVE_GETAUXVAL
#include <sys/auxv.h>
#else
#include <elf.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#if TVK_HAVE_MALLINFO2 || TVK_HAVE_MALLINFO
#include <malloc.h>
#endif
#if !TVK_HAVE_STRERRORDESC_NP
#include <locale.h>
#include <sched.h>

#include <atomic>
#endif

namespace {

// Sets close-on-exec, and with nonblocking O_NONBLOCK, on a new descriptor;
// on failure closes it and returns -1 with errno.
[[maybe_unused]] int set_cloexec(int fd, bool nonblocking = false) {
  if (fd < 0) return fd;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 && (!nonblocking || fcntl(fd, F_SETFL, O_NONBLOCK) == 0))
    return fd;
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

}  // namespace

#if !TVK_HAVE_PIPE2 || !TVK_HAVE_MKOSTEMPS
namespace {
pthread_mutex_t descriptor_creation = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t fork_handlers_registered = PTHREAD_ONCE_INIT;
// The holder's signal mask from before it took the lock; written and read
// only by the holder.
sigset_t mask_before_the_lock;

void take_the_lock() {
  pthread_mutex_lock(&descriptor_creation);
}

void release_the_lock() {
  pthread_mutex_unlock(&descriptor_creation);
}

// In the forked process the lock's holder is gone: it starts afresh.
void free_the_lock_in_the_child() {
  pthread_mutex_init(&descriptor_creation, nullptr);
}

// A fork by another thread waits until no descriptor is being made and no
// start is under way, and the new process gets the lock free: it may have
// been held at that moment by a thread that does not exist there.  (vfork and
// clone3 run no fork handlers: the starts themselves are not held up.)
void register_fork_handlers() {
  pthread_atfork(take_the_lock, release_the_lock, free_the_lock_in_the_child);
}
}  // namespace

void lock_descriptor_creation() {
  // Before the lock is first taken, so that no fork can find it held
  // without the handlers.
  pthread_once(&fork_handlers_registered, register_fork_handlers);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  take_the_lock();
  mask_before_the_lock = before;
}

void unlock_descriptor_creation() {
  sigset_t before = mask_before_the_lock;
  release_the_lock();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
#endif

int pipe_cloexec(int ends[2], bool nonblocking) {
#if TVK_HAVE_PIPE2
  return pipe2(ends, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
#else
  lock_descriptor_creation();
  int result = pipe(ends);
  if (result == 0) {
    ends[0] = set_cloexec(ends[0], nonblocking);
    ends[1] = set_cloexec(ends[1], nonblocking);
    if (ends[0] < 0 || ends[1] < 0) {
      int saved = errno;
      if (ends[0] >= 0) close(ends[0]);
      if (ends[1] >= 0) close(ends[1]);
      errno = saved;
      result = -1;
    }
  }
  unlock_descriptor_creation();
  return result;
#endif
}

int mkstemps_cloexec(char *name_template, int suffix_length) {
#if TVK_HAVE_MKOSTEMPS
  return mkostemps(name_template, suffix_length, O_CLOEXEC);
#else
  lock_descriptor_creation();
  int fd = mkstemps(name_template, suffix_length);
  if (fd >= 0 && set_cloexec(fd) < 0) {
    int saved = errno;
    remove(name_template);
    errno = saved;
    fd = -1;
  }
  unlock_descriptor_creation();
  return fd;
#endif
}

#if TVK_HAVE_GETAUXVAL

const char *executed_path() {
  // The auxiliary vector hands the address over as an integer.
  return reinterpret_cast<const char *>(getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
}

#else

namespace {

// The vector as main's environment led to it, or null.
const unsigned long *initial_vector = nullptr;

// AT_EXECFN's value in a vector of type and value pairs, or 0.
unsigned long executed_path_in(const unsigned long *vector) {
  for (; vector[0] != AT_NULL; vector += 2)
    if (vector[0] == AT_EXECFN) return vector[1];
  return 0;
}

// AT_EXECFN's value in /proc/self/auxv, or 0.  The file is read only where
// it is procfs's: a /proc that is a plain directory (a chroot's, a
// container's) may hold anything, and its value would be taken as an
// address.
unsigned long executed_path_from_proc() {
  int fd = open("/proc/self/auxv", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned long found = 0;
  struct statfs filesystem;
  if (fstatfs(fd, &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC) {
    unsigned long entry[2];
    while (read(fd, entry, sizeof entry) == sizeof entry && entry[0] != AT_NULL) {
      if (entry[0] == AT_EXECFN) {
        found = entry[1];
        break;
      }
    }
  }
  close(fd);
  return found;
}

}  // namespace

void note_initial_arguments(int argc, char **argv) {
  if (argc < 0 || argv == nullptr) return;
  char **environment = argv + argc + 1;
  while (*environment != nullptr) ++environment;
  initial_vector = reinterpret_cast<const unsigned long *>(environment + 1);
}

const char *executed_path() {
  unsigned long found =
      initial_vector != nullptr ? executed_path_in(initial_vector) : executed_path_from_proc();
  return reinterpret_cast<const char *>(found);  // NOLINT(performance-no-int-to-ptr)
}

#endif

#if !TVK_HAVE_MALLINFO2 && !TVK_HAVE_MALLINFO
namespace {
// The break as mark_allocator_start first found it.
void *first_break = nullptr;
}  // namespace

void mark_allocator_start() {
  if (first_break == nullptr) first_break = sbrk(0);
}
#endif

unsigned long allocator_total() {
#if TVK_HAVE_MALLINFO2
  struct mallinfo2 info = mallinfo2();
  return info.arena + info.hblkhd;
#elif TVK_HAVE_MALLINFO
  // The int fields wrap past 2 GiB; as unsigned they hold up to 4 GiB.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  struct mallinfo info = mallinfo();
#pragma GCC diagnostic pop
  return static_cast<unsigned>(info.arena) +
         static_cast<unsigned long>(static_cast<unsigned>(info.hblkhd));
#else
  if (first_break == nullptr) return 0;
  uintptr_t current_break = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t base = reinterpret_cast<uintptr_t>(first_break);
  return current_break >= base ? current_break - base : 0;
#endif
}

#if TVK_HAVE_STRERRORDESC_NP

void prepare_error_descriptions() {}

const char *error_description(int error_number) {
  return strerrordesc_np(error_number);
}

#else

namespace {

// Linux's error numbers run from 1 to EHWPOISON (133); a number beyond
// has no text.  Each text is copied once, untranslated, from strerror_l in
// the C locale; the longest is well below the room given.
constexpr int kDescribed = 134;
constexpr size_t kRoom = 64;
char descriptions[kDescribed][kRoom];
// 0: not made, 1: being made, 2: ready.
std::atomic<int> descriptions_state{0};

void make_descriptions() {
  locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  for (int number = 0; number < kDescribed; ++number) {
    const char *text = c_locale != nullptr ? strerror_l(number, c_locale) : strerror(number);
    // A number without a text of the C library's own is formatted by it
    // into memory it may not get: such an entry stays empty, and the child
    // writes "Unknown error N" itself, as for a number beyond the table.
    if (text == nullptr) text = "";
    size_t length = strnlen(text, kRoom - 1);
    memcpy(descriptions[number], text, length);
    descriptions[number][length] = '\0';
  }
  if (c_locale != nullptr) freelocale(c_locale);
}

}  // namespace

void prepare_error_descriptions() {
  if (descriptions_state.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  if (descriptions_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    make_descriptions();
    descriptions_state.store(2, std::memory_order_release);
    return;
  }
  while (descriptions_state.load(std::memory_order_acquire) != 2) sched_yield();
}

const char *error_description(int error_number) {
  if (error_number < 0 || error_number >= kDescribed ||
      descriptions_state.load(std::memory_order_acquire) != 2 ||
      descriptions[error_number][0] == '\0')
    return nullptr;
  return descriptions[error_number];
}

#endif
