/* Joining texts.  Every routine takes texts followed by a null pointer; the
 * list must always end so. */
#ifndef TVK_SUPPORT_CONCAT_H
#define TVK_SUPPORT_CONCAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new text holding the arguments one after another, in one allocation of
 * exactly the joined length + 1 bytes.  Never null; release with free(). */
char *concat(const char *first, ...);
/* As concat, then frees old_string (may be null).  The copy is complete
 * before the release, so old_string may be one of the arguments. */
char *reconcat(char *old_string, const char *first, ...);
/* The length concat would produce, without the final NUL. */
uint64_t concat_length(const char *first, ...);
/* Writes the joined text into buffer, which holds at least the joined length
 * + 1 bytes; returns buffer. */
char *concat_copy(char *buffer, const char *first, ...);

/* The buffer that concat_copy2 fills; null until a caller sets it. */
extern char *concat_target;
/* concat_copy into concat_target; returns concat_target. */
char *concat_copy2(const char *first, ...);

#ifdef __cplusplus
}
#endif

#endif
