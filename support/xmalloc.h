/* Checked allocation, the exit routine and error texts.
 *
 * The allocators never return null: when the platform refuses a request they
 * print one out-of-memory line on standard error and end the process with
 * status 1.  Blocks are ordinary heap memory, released with free(). */
#ifndef TVK_SUPPORT_XMALLOC_H
#define TVK_SUPPORT_XMALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* At least byte_count bytes (at least 1). */
void *xmalloc(size_t byte_count);
/* Zero-filled room for elem_count elements; a zero-filled byte when either is 0. */
void *xcalloc(size_t elem_count, size_t elem_size);
/* old_block (may be null) resized to byte_count bytes (at least 1). */
void *xrealloc(void *old_block, size_t byte_count);
/* A new copy of text. */
char *xstrdup(const char *text);

/* Names the program in the out-of-memory report; name must outlive the
 * process.  The report's total then counts what the allocator obtained
 * from the system since the first call. */
void xmalloc_set_program_name(const char *name);
/* Prints the out-of-memory report for byte_count bytes and exits with 1. */
void xmalloc_failed(size_t byte_count) __attribute__((noreturn));

/* Called by xexit before the process ends, when set. */
extern void (*exit_hook)(void);
/* Runs exit_hook, then exit(exit_status). */
void xexit(int exit_status) __attribute__((noreturn));

/* The platform's text for error_value, or "undocumented error #N" kept in a
 * buffer that the next such call overwrites.  Never null; never free it.
 * Not for a vfork child: the C library's strerror allocates for a number it
 * has no text for. */
const char *xstrerror(int error_value);

#ifdef __cplusplus
}
#endif

#endif
