#include "pex/unix/clone3_internal.h"

#if TVK_SPAWN_WITH_CLONE3

// No C library offers clone3 with a new stack, and the child must not return
// through the caller's frames: it starts on its own stack and calls fn at
// once, as the C library's own clone does.  The system call keeps every
// register but rcx and r11, so fn and arg reach the child in r9 and r8; the
// kernel sets the child's stack pointer to the end of its stack (16-byte
// aligned), and the call leaves fn the alignment it expects.
extern "C" [[gnu::naked]] long tvk_clone3(struct clone3_args *, size_t, int (*)(void *), void *) {
  asm volatile(
      "mov %rcx, %r8\n\t"
      "mov %rdx, %r9\n\t"
      "mov $435, %eax\n\t"  // SYS_clone3
      "syscall\n\t"
      "test %rax, %rax\n\t"
      "jnz 1f\n\t"
      "xor %ebp, %ebp\n\t"  // the child's first frame
      "mov %r8, %rdi\n\t"
      "call *%r9\n\t"
      "mov %eax, %edi\n\t"
      "mov $60, %eax\n\t"  // SYS_exit
      "syscall\n\t"
      "hlt\n"
      "1:\n\t"
      "ret\n");
}

#else

#include <errno.h>

extern "C" long tvk_clone3(struct clone3_args *, size_t, int (*)(void *), void *) {
  return -ENOSYS;
}

#endif
