// Every wrapper program carries a mark, an ELF note of its own, so that a
// wrapper can tell any wrapper file (of this tree or another, under any
// name, through any link or mount) from the tool it stands in for.  The
// note is read from the file's first page, where the linker puts the notes.
#ifndef TVK_DRIVER_WRAPPER_MARK_H
#define TVK_DRIVER_WRAPPER_MARK_H

// The note: owner "TVK", type 1, description "wrapper".  The program emits
// it with TVK_WRAPPER_MARK_ASM at file scope, once.
#define TVK_WRAPPER_MARK_OWNER "TVK"
#define TVK_WRAPPER_MARK_TYPE 1
#define TVK_WRAPPER_MARK_DESCRIPTION "wrapper"

// "a": allocated, so it lands in a loaded segment and in the program
// header's notes; "R": kept by --gc-sections, though nothing refers to it.
#define TVK_WRAPPER_MARK_ASM                                  \
  asm(".pushsection .note.tvk.wrapper, \"aR\", @note\n"       \
      ".balign 4\n"                                           \
      ".long 4\n" /* owner's size, its terminator included */ \
      ".long 8\n" /* description's size */                    \
      ".long 1\n" /* TVK_WRAPPER_MARK_TYPE */                 \
      ".asciz \"" TVK_WRAPPER_MARK_OWNER                      \
      "\"\n"                                                  \
      ".asciz \"" TVK_WRAPPER_MARK_DESCRIPTION                \
      "\"\n"                                                  \
      ".balign 4\n"                                           \
      ".popsection\n")

// Whether the file at path is a wrapper: an ELF file whose notes hold the
// mark.  A file that cannot be opened or read, or is no ELF file, is not.
// One open, one read of its first page (more only when its notes lie
// further in) and one close.
bool is_a_wrapper(const char *path);

// The same for a descriptor open for reading at the file's start, which
// stays open.
bool is_a_wrapper_file(int fd);

#endif
