// Marks a function that the library's own sources share but does not offer:
// hidden from any shared object that links the library in.
#ifndef TVK_SUPPORT_INTERNAL_H
#define TVK_SUPPORT_INTERNAL_H

#define TVK_INTERNAL __attribute__((visibility("hidden")))

#endif
