#include "driver/wrapper_mark.h"

#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

namespace {

constexpr size_t kFirstPage = 4096;

// The bytes of the file at [offset, offset + size): from the first page when
// they lie in it, else read into spare (of that size).  Null when the file
// is shorter.
const unsigned char *bytes_at(int fd, const unsigned char *page, size_t page_length,
                              unsigned long offset, size_t size, unsigned char *spare) {
  if (offset <= page_length && size <= page_length - offset) return page + offset;
  ssize_t got = pread(fd, spare, size, static_cast<off_t>(offset));
  return got == static_cast<ssize_t>(size) ? spare : nullptr;
}

// Whether the notes in [notes, notes + size) hold the mark.
bool holds_the_mark(const unsigned char *notes, size_t size) {
  constexpr std::string_view kOwner(TVK_WRAPPER_MARK_OWNER, sizeof TVK_WRAPPER_MARK_OWNER);
  constexpr std::string_view kDescription(TVK_WRAPPER_MARK_DESCRIPTION,
                                          sizeof TVK_WRAPPER_MARK_DESCRIPTION);
  auto rounded = [](size_t n) { return (n + 3) & ~static_cast<size_t>(3); };
  size_t at = 0;
  while (size - at >= sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr header;
    memcpy(&header, notes + at, sizeof header);
    at += sizeof header;
    const size_t name_room = rounded(header.n_namesz), description_room = rounded(header.n_descsz);
    if (name_room > size - at || description_room > size - at - name_room) return false;
    const std::string_view owner(reinterpret_cast<const char *>(notes + at), header.n_namesz);
    const std::string_view description(reinterpret_cast<const char *>(notes + at + name_room),
                                       header.n_descsz);
    if (header.n_type == TVK_WRAPPER_MARK_TYPE && owner == kOwner && description == kDescription)
      return true;
    at += name_room + description_room;
  }
  return false;
}

}  // namespace

bool is_a_wrapper_file(int fd) {
  unsigned char page[kFirstPage];
  ssize_t got = read(fd, page, sizeof page);
  if (got < static_cast<ssize_t>(sizeof(Elf64_Ehdr))) return false;
  const size_t length = static_cast<size_t>(got);
  Elf64_Ehdr file;
  memcpy(&file, page, sizeof file);
  if (memcmp(file.e_ident, ELFMAG, SELFMAG) != 0 || file.e_ident[EI_CLASS] != ELFCLASS64 ||
      file.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  for (unsigned i = 0; i < file.e_phnum; ++i) {
    unsigned char spare_header[sizeof(Elf64_Phdr)];
    const unsigned char *at = bytes_at(fd, page, length, file.e_phoff + i * sizeof(Elf64_Phdr),
                                       sizeof(Elf64_Phdr), spare_header);
    if (at == nullptr) return false;
    Elf64_Phdr segment;
    memcpy(&segment, at, sizeof segment);
    // The mark is a few dozen bytes in a segment of notes: larger segments
    // are other notes, and a note beyond the first page is read apart.
    if (segment.p_type != PT_NOTE || segment.p_filesz > kFirstPage) continue;
    unsigned char spare_notes[kFirstPage];
    const unsigned char *notes =
        bytes_at(fd, page, length, segment.p_offset, segment.p_filesz, spare_notes);
    if (notes != nullptr && holds_the_mark(notes, segment.p_filesz)) return true;
  }
  return false;
}

bool is_a_wrapper(const char *path) {
  // O_NONBLOCK: a FIFO in a tool's place must not hold the wrapper up.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool wrapper = is_a_wrapper_file(fd);
  close(fd);
  return wrapper;
}
