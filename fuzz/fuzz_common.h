// Helpers of the fuzz targets: the input cut into texts, and a check that
// stops the run with a message the fuzzer's log keeps.
#ifndef TVK_FUZZ_FUZZ_COMMON_H
#define TVK_FUZZ_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace tvk_fuzz {

// The input cut at each separator byte into at most max_fields texts (the
// last one takes the rest); each text ends at its first NUL, as a C text would.
inline std::vector<std::string> Fields(const uint8_t *data, size_t size, char separator,
                                       size_t max_fields) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == separator && fields.size() < max_fields)
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  for (std::string &field : fields) field = field.c_str();
  return fields;
}

[[noreturn]] inline void Fail(const char *file, int line, const char *condition) {
  fprintf(stderr, "%s:%d: oracle failed: %s\n", file, line, condition);
  abort();
}

}  // namespace tvk_fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : tvk_fuzz::Fail(__FILE__, __LINE__, #condition))

#endif
