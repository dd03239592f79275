// The joining family on up to eight texts (the input cut at each byte 0x01),
// each result checked against the plain join; the buffers of concat_copy and
// concat_copy2 are allocated with exactly the joined length + 1 bytes, so a
// write past them is caught.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_common.h"
#include "support/concat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> texts = tvk_fuzz::Fields(data, size, '\x01', 8);
  const char *t[9] = {};
  std::string expected;
  for (size_t i = 0; i < texts.size(); ++i) {
    t[i] = texts[i].c_str();
    expected += texts[i];
  }
#define TEXTS t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]

  FUZZ_CHECK(concat_length(TEXTS, nullptr) == expected.size());

  char *joined = concat(TEXTS, nullptr);
  FUZZ_CHECK(expected == joined);
  free(joined);

  char *buffer = static_cast<char *>(malloc(expected.size() + 1));
  FUZZ_CHECK(concat_copy(buffer, TEXTS, nullptr) == buffer);
  FUZZ_CHECK(expected == buffer);
  free(buffer);

  concat_target = static_cast<char *>(malloc(expected.size() + 1));
  char *copied = concat_copy2(TEXTS, nullptr);
  FUZZ_CHECK(copied == concat_target && expected == copied);
  free(concat_target);
  concat_target = nullptr;

  // reconcat appending to a text it owns: the old text is one of the texts.
  char *old = strdup(t[0]);
  char *appended = reconcat(old, old, t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], nullptr);
  FUZZ_CHECK(expected == appended);
  free(appended);
#undef TEXTS
  return 0;
}
