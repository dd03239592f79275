#include "filefind/search_list.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using tvk_test::TempDir;
using tvk_test::WriteFile;

std::vector<std::string> Entries(const path_prefix &list) {
  std::vector<std::string> texts;
  for (const path_prefix_entry *e = list.entries; e != nullptr; e = e->next)
    texts.push_back(e->directory);
  return texts;
}

using Texts = std::vector<std::string>;

// A list that releases its entries: the library never frees them, since its
// lists live as long as the program.
struct List : path_prefix {
  List() : path_prefix{} {}
  ~List() {
    for (path_prefix_entry *e = entries, *next; e != nullptr; e = next) {
      next = e->next;
      free(e->directory);
      free(e);
    }
  }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
};

TEST(SearchListTest, ListTextSplitsAtEveryColon) {
  struct Case {
    const char *text;
    Texts entries;
  };
  const Case cases[] = {
      {"", {"./"}},         {"a::b/", {"a/", "./", "b/"}},
      {"a:", {"a/", "./"}}, {":", {"./", "./"}},
      {"/", {"/"}},         {"/usr/bin:/bin/", {"/usr/bin/", "/bin/"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    List list;
    prefix_from_string(c.text, &list);
    EXPECT_EQ(Entries(list), c.entries);
  }
}

TEST(SearchListTest, EnvironmentVariableUnsetAddsNothing) {
  List list;
  {
    tvk_test::ScopedEnv unset("TVK_TEST_LIST", nullptr);
    prefix_from_env("TVK_TEST_LIST", &list);
    EXPECT_EQ(list.entries, nullptr);
  }
  tvk_test::ScopedEnv empty("TVK_TEST_LIST", "");
  prefix_from_env("TVK_TEST_LIST", &list);
  EXPECT_EQ(Entries(list), Texts{"./"});
}

TEST(SearchListTest, InsertionKeepsTextsAndOrder) {
  List list;
  add_prefix(&list, "mid/");
  prefix_from_string("tail", &list);
  add_prefix_begin(&list, "head/");
  do_add_prefix(&list, "x", false);  // stored without a '/' added
  add_prefix(&list, "mid/");         // duplicates allowed
  EXPECT_EQ(Entries(list), (Texts{"head/", "mid/", "tail/", "x", "mid/"}));
}

TEST(SearchListTest, LongestNeverShrinks) {
  List list;
  EXPECT_EQ(list.longest, 0u);
  for (const char *text : {"abc", "0123456789", "abcde"}) add_prefix(&list, text);
  EXPECT_EQ(list.longest, 10u);
}

// Allocations of this test binary go through here (-Wl,--wrap=malloc,
// --wrap=free).  While a MirroredMemory object lives, a request of a GiB or
// more gets a range whose 4 MiB chunks all map one shared memory file, with
// the last one or two private: the range reads and writes like ordinary
// memory as long as everything but its tail holds one repeating pattern, and
// it costs some 12 MiB however long it is.
//
// Some virtual machines make the first touch of every 4 KiB page costly, and
// busy neighbours make it far costlier still; the file then comes, where a
// private mount namespace can be had, from a tmpfs that uses huge pages, so
// that each chunk maps as two 2 MiB pages.
extern "C" void *__real_malloc(size_t);
extern "C" void __real_free(void *);

// One byte and room for one descriptor, as sent over a Unix socket.
struct DescriptorMessage {
  char byte = 0;
  iovec data = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {nullptr, 0, &data, 1, control, sizeof control, 0};
};

// A file on a tmpfs mounted with huge pages, made in a child with its own
// mount namespace and handed back over a socket; -1 where that cannot be had.
int HugePageFile() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    int flags = getuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (unshare(flags) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "huge=always,mode=0700") != 0)
      _exit(1);
    int fd = open("/tmp/chunk", O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) _exit(1);
    DescriptorMessage m;
    cmsghdr *header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof(int));
    _exit(sendmsg(ends[1], &m.message, 0) == 1 ? 0 : 1);
  }
  close(ends[1]);
  int fd = -1;
  if (child > 0) {
    DescriptorMessage m;
    if (recvmsg(ends[0], &m.message, MSG_CMSG_CLOEXEC) == 1) {
      cmsghdr *header = CMSG_FIRSTHDR(&m.message);
      if (header != nullptr && header->cmsg_type == SCM_RIGHTS)
        memcpy(&fd, CMSG_DATA(header), sizeof(int));
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(ends[0]);
  return fd;
}

class MirroredMemory {
 public:
  static constexpr size_t kChunk = size_t{1} << 22;
  static constexpr size_t kHugePage = size_t{1} << 21;
  static constexpr size_t kThreshold = size_t{1} << 30;

  MirroredMemory() { active_ = this; }
  ~MirroredMemory() {
    active_ = nullptr;
    for (Range &r : ranges_)
      if (r.base != nullptr) Release(r);
  }
  MirroredMemory(const MirroredMemory &) = delete;
  MirroredMemory &operator=(const MirroredMemory &) = delete;

  static MirroredMemory *active() { return active_; }

  // A range of at least size bytes; null when the system refuses.
  char *Allocate(size_t size) {
    // Shared chunks, then at least one whole chunk of private memory that
    // holds the tail; the range starts on a huge-page boundary.
    size_t shared = size / kChunk - 1;
    size_t length = (size / kChunk + 1) * kChunk;
    Range r = {nullptr, length + kHugePage, nullptr, -1};
    void *mapping =
        mmap(nullptr, r.mapping_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    r.mapping = static_cast<char *>(mapping);
    r.base = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(r.mapping) + kHugePage - 1) &
                                      ~(kHugePage - 1));
    r.memory_file = HugePageFile();
    if (r.memory_file < 0) r.memory_file = memfd_create("mirrored", MFD_CLOEXEC);
    bool ok = r.memory_file >= 0 && ftruncate(r.memory_file, kChunk) == 0;
    for (size_t i = 0; ok && i < shared; ++i)
      ok = mmap(r.base + i * kChunk, kChunk, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED,
                r.memory_file, 0) != MAP_FAILED;
    if (!ok) {
      Release(r);
      return nullptr;
    }
    ranges_.push_back(r);
    return r.base;
  }

  // Releases the range that starts at block; false when there is none.
  bool Free(void *block) {
    for (Range &r : ranges_)
      if (r.base == block) {
        Release(r);
        return true;
      }
    return false;
  }

 private:
  struct Range {
    char *mapping;
    size_t mapping_length;
    char *base;
    int memory_file;
  };
  static void Release(Range &r) {
    munmap(r.mapping, r.mapping_length);
    if (r.memory_file >= 0) close(r.memory_file);
    r.base = nullptr;
  }

  std::vector<Range> ranges_;
  static MirroredMemory *active_;
};
MirroredMemory *MirroredMemory::active_ = nullptr;

}  // namespace

// A malloc of exactly this many bytes fails (0: none), for the tests of a
// buffer that cannot be had.
size_t tvk_test_fail_malloc_of_size = 0;

extern "C" void *__wrap_malloc(size_t size) {
  if (size != 0 && size == tvk_test_fail_malloc_of_size) return nullptr;
  MirroredMemory *m = MirroredMemory::active();
  if (m != nullptr && size >= MirroredMemory::kThreshold) return m->Allocate(size);
  return __real_malloc(size);
}

extern "C" void __wrap_free(void *block) {
  MirroredMemory *m = MirroredMemory::active();
  if (m != nullptr && m->Free(block)) return;
  __real_free(block);
}

namespace {

TEST(SearchListTest, TextsLongerThanTwoGibibytes) {
  SKIP_UNDER_EMULATOR("it answers a 2 GiB path with EFAULT where the kernel says ENAMETOOLONG");
  // Lengths past INT32_MAX must neither wrap nor be lost: the entry is
  // copied whole, the lookup buffer is sized from the longest, and the
  // candidate built from the entry is the whole text followed by the name.
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reads the shadow of the whole text at every copy";
#endif
  MirroredMemory memory;
  const size_t huge = (size_t{1} << 31) + 3;
  char *text = memory.Allocate(huge + 1);
  ASSERT_NE(text, nullptr);
  memset(text, 'd', huge - 1);
  text[huge - 1] = '/';
  text[huge] = '\0';

  TempDir dir;
  WriteFile(dir / "tool", "", 0755);
  List list;
  add_prefix(&list, text);
  add_prefix(&list, (dir.path() + "/").c_str());
  EXPECT_EQ(list.longest, huge);
  ASSERT_NE(list.entries->directory, text);
  EXPECT_EQ(strlen(list.entries->directory), huge);

  struct Seen {
    size_t length;
    std::string tail;
    find_file_verdict verdict;
    int error_number;
  };
  std::vector<Seen> seen;
  auto record = [](void *data, const char *candidate, find_file_verdict verdict, int error,
                   const struct stat *) {
    size_t length = strlen(candidate);
    std::string tail(candidate + (length > 8 ? length - 8 : 0));
    static_cast<std::vector<Seen> *>(data)->push_back({length, tail, verdict, error});
    return true;
  };
  char *found = find_a_file_reporting(&list, "tool", X_OK, record, &seen);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir / "tool");
  free(found);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].length, huge + 4);
  EXPECT_EQ(seen[0].tail, "ddd/tool");
  EXPECT_EQ(seen[0].verdict, FIND_FILE_UNREACHABLE);
  EXPECT_EQ(seen[0].error_number, ENAMETOOLONG);
  EXPECT_EQ(seen[1].verdict, FIND_FILE_FOUND);
}

class FindFileTest : public testing::Test {
 protected:
  void SetUp() override {
    tvk_test::MakeDirs(first_);
    tvk_test::MakeDirs(second_);
    add_prefix(&list_, (first_ + "/").c_str());
    add_prefix(&list_, (second_ + "/").c_str());
  }
  TempDir root_;
  std::string first_ = root_ / "first", second_ = root_ / "second";
  List list_;
};

TEST_F(FindFileTest, PassesOverDirectoriesAndFilesFailingTheAccessTest) {
  mkdir((first_ + "/plugin.so").c_str(), 0755);
  WriteFile(second_ + "/plugin.so", "", 0644);
  WriteFile(first_ + "/ar", "", 0644);  // not executable, even for root
  WriteFile(second_ + "/ar", "", 0755);

  char *plugin = find_a_file(&list_, "plugin.so", R_OK);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(std::string(plugin), second_ + "/plugin.so");
  free(plugin);

  char *tool = find_a_file(&list_, "ar", X_OK);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(std::string(tool), second_ + "/ar");
  free(tool);

  EXPECT_EQ(find_a_file(&list_, "missing", R_OK), nullptr);
}

TEST_F(FindFileTest, ReportingLookupNamesEveryCandidateAndFindsTheSame) {
  struct Seen {
    std::string candidate;
    find_file_verdict verdict;
    int error_number;
    bool operator==(const Seen &) const = default;
  };
  auto record = [](void *data, const char *candidate, find_file_verdict verdict, int error,
                   const struct stat *) {
    static_cast<std::vector<Seen> *>(data)->push_back({candidate, verdict, error});
    return true;
  };
  const std::string third = root_ / "third", fourth = root_ / "fourth";
  tvk_test::MakeDirs(third);
  tvk_test::MakeDirs(fourth);
  add_prefix(&list_, (third + "/").c_str());
  add_prefix(&list_, (fourth + "/").c_str());
  add_prefix(&list_, (root_ / "nothing-here/").c_str());
  mkdir((first_ + "/tool").c_str(), 0755);           // a directory
  WriteFile(third + "/tool", "", 0644);              // not executable
  WriteFile(fourth + "/tool", "#!/bin/sh\n", 0755);  // the one
  struct Case {
    const char *name;
    std::vector<Seen> expected;
  };
  const Case cases[] = {
      {"tool",
       {{first_ + "/tool", FIND_FILE_DIRECTORY, 0},
        {second_ + "/tool", FIND_FILE_MISSING, ENOENT},
        {third + "/tool", FIND_FILE_REFUSED, EACCES},
        {fourth + "/tool", FIND_FILE_FOUND, 0}}},
      {"absent",
       {{first_ + "/absent", FIND_FILE_MISSING, ENOENT},
        {second_ + "/absent", FIND_FILE_MISSING, ENOENT},
        {third + "/absent", FIND_FILE_MISSING, ENOENT},
        {fourth + "/absent", FIND_FILE_MISSING, ENOENT},
        {root_ / "nothing-here/absent", FIND_FILE_MISSING, ENOENT}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> seen;
    char *reported = find_a_file_reporting(&list_, c.name, X_OK, record, &seen);
    char *plain = find_a_file(&list_, c.name, X_OK);
    EXPECT_EQ(reported == nullptr, plain == nullptr);
    if (reported != nullptr && plain != nullptr) {
      EXPECT_STREQ(reported, plain);
    }
    EXPECT_EQ(seen, c.expected);
    free(reported);
    free(plain);
  }
  // An absolute name is one candidate, tested with access alone, for the
  // mode asked: a file without execute permission is refused even to root;
  // a path through a file is missing.
  const std::string plain_file = third + "/tool", through_file = third + "/tool/x";
  const struct {
    std::string name;
    int mode;
    Seen expected;
  } absolute[] = {
      {first_, R_OK, {first_, FIND_FILE_FOUND, 0}},
      {plain_file, X_OK, {plain_file, FIND_FILE_REFUSED, EACCES}},
      {through_file, R_OK, {through_file, FIND_FILE_MISSING, ENOTDIR}},
  };
  for (const auto &a : absolute) {
    SCOPED_TRACE(a.name);
    std::vector<Seen> seen;
    char *found = find_a_file_reporting(&list_, a.name.c_str(), a.mode, record, &seen);
    EXPECT_EQ(seen, std::vector<Seen>{a.expected});
    EXPECT_EQ(found != nullptr, a.expected.verdict == FIND_FILE_FOUND);
    free(found);
  }
}

TEST_F(FindFileTest, UnreadableCandidateIsPassedOver) {
  SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED();
  chmod(root_.path().c_str(), 0755);
  WriteFile(first_ + "/plugin.so", "", 0600);  // root's alone
  WriteFile(second_ + "/plugin.so", "", 0644);
  int status = tvk_test::RunInChild([&] {
    tvk_test::DropPrivileges();  // root passes every access test
    char *found = find_a_file(&list_, "plugin.so", R_OK);
    CHILD_CHECK(found != nullptr && second_ + "/plugin.so" == found);
    free(found);
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(FindFileTest, CandidateBehindAnUnsearchableDirectoryCannotBeExamined) {
  // Not missing: whether it is there cannot be told.  The search goes on.
  if (getuid() == 0) SKIP_UNLESS_PRIVILEGES_CAN_BE_DROPPED();
  chmod(root_.path().c_str(), 0755);
  WriteFile(first_ + "/plugin.so", "", 0644);
  WriteFile(second_ + "/plugin.so", "", 0644);
  ASSERT_EQ(chmod(first_.c_str(), 0600), 0);  // no search permission
  int status = tvk_test::RunInChild([&] {
    if (getuid() == 0) tvk_test::DropPrivileges();
    std::vector<std::pair<find_file_verdict, int>> seen;
    auto record = [](void *data, const char *, find_file_verdict verdict, int error,
                     const struct stat *) {
      static_cast<std::vector<std::pair<find_file_verdict, int>> *>(data)->push_back(
          {verdict, error});
      return true;
    };
    char *found = find_a_file_reporting(&list_, "plugin.so", R_OK, record, &seen);
    CHILD_CHECK(found != nullptr && second_ + "/plugin.so" == found);
    free(found);
    CHILD_CHECK(seen.size() == 2 && seen[0].first == FIND_FILE_UNREACHABLE &&
                seen[0].second == EACCES);
    return 0;
  });
  chmod(first_.c_str(), 0755);
  EXPECT_EQ(status, 0);
}

// A found candidate that the caller refuses is passed over like one that
// failed a check: the search goes on behind it, and the caller is told what
// stat found about it.  A refused absolute name fails the lookup.
TEST_F(FindFileTest, RefusedCandidateIsPassedOver) {
  WriteFile(first_ + "/tool", "", 0755);
  WriteFile(second_ + "/tool", "", 0755);
  struct Refusing {
    std::string refuse;
    std::vector<std::string> seen;
    bool stat_given_for_found = true;
  };
  auto choose = [](void *data, const char *candidate, find_file_verdict verdict, int,
                   const struct stat *info) {
    Refusing &r = *static_cast<Refusing *>(data);
    r.seen.push_back(candidate);
    struct stat actual;
    if (verdict == FIND_FILE_FOUND)
      r.stat_given_for_found &= candidate[0] == '/' && info != nullptr &&
                                stat(candidate, &actual) == 0 && info->st_ino == actual.st_ino;
    return r.refuse != candidate;
  };
  Refusing refusing;
  refusing.refuse = first_ + "/tool";
  char *found = find_a_file_reporting(&list_, "tool", X_OK, choose, &refusing);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), second_ + "/tool");
  free(found);
  EXPECT_EQ(refusing.seen, (std::vector<std::string>{first_ + "/tool", second_ + "/tool"}));
  EXPECT_TRUE(refusing.stat_given_for_found);

  Refusing both;
  auto refuse_all = [](void *data, const char *candidate, find_file_verdict, int,
                       const struct stat *) {
    static_cast<Refusing *>(data)->seen.push_back(candidate);
    return false;
  };
  EXPECT_EQ(find_a_file_reporting(&list_, "tool", X_OK, refuse_all, &both), nullptr);
  EXPECT_EQ(both.seen.size(), 2u);
  const std::string absolute = second_ + "/tool";
  EXPECT_EQ(find_a_file_reporting(&list_, absolute.c_str(), X_OK, refuse_all, &both), nullptr);
}

TEST_F(FindFileTest, RelativeNamesWithDirectoriesAndEntriesWithoutSlash) {
  tvk_test::MakeDirs(second_ + "/sub");
  WriteFile(second_ + "/sub/f", "");
  WriteFile(root_ / "firstfile", "");

  char *nested = find_a_file(&list_, "sub/f", R_OK);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(std::string(nested), second_ + "/sub/f");
  free(nested);

  // The entry is joined to the name as it stands: "first" + "file".
  List bare;
  do_add_prefix(&bare, first_.c_str(), false);
  char *joined = find_a_file(&bare, "file", R_OK);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(std::string(joined), root_ / "firstfile");
  free(joined);
}

TEST_F(FindFileTest, AbsoluteNameIsTestedAloneAndMayBeADirectory) {
  char *dir = find_a_file(&list_, first_.c_str(), R_OK);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(std::string(dir), first_);
  free(dir);

  List empty;
  char *again = find_a_file(&empty, first_.c_str(), R_OK);
  ASSERT_NE(again, nullptr);
  free(again);

  // Along this list a relative lookup of "/file" would find root/file.
  WriteFile(root_ / "file", "");
  List bare;
  do_add_prefix(&bare, root_.path().c_str(), false);
  EXPECT_EQ(find_a_file(&bare, "/file", R_OK), nullptr);
}

TEST_F(FindFileTest, ResultIsIndependentOfTheList) {
  WriteFile(second_ + "/f", "");
  char *found = find_a_file(&list_, "f", R_OK);
  ASSERT_NE(found, nullptr);
  add_prefix_begin(&list_, "elsewhere/");
  EXPECT_EQ(std::string(found), second_ + "/f");
  free(found);
  EXPECT_EQ(Entries(list_).size(), 3u);
}

std::string Traced(const std::function<void()> &body) {
  find_file_set_debug(true);
  testing::internal::CaptureStderr();
  body();
  std::string trace = testing::internal::GetCapturedStderr();
  find_file_set_debug(false);
  return trace;
}

TEST_F(FindFileTest, TraceLines) {
  WriteFile(second_ + "/f", "");
  List empty;
  const std::string absolute_missing = root_ / "missing";
  struct Case {
    const char *what;
    std::function<void()> body;
    std::string trace;
  };
  const Case cases[] = {
      {"split",
       [] {
         List list;
         prefix_from_string("a::b/", &list);
       },
       "Convert string 'a::b/' into prefixes, separator = ':'\n"
       "  - add prefix: a/\n  - add prefix: ./\n  - add prefix: b/\n"},
      {"relative found", [&] { free(find_a_file(&list_, "f", R_OK)); }, "Looking for 'f'\n"},
      {"relative missing", [&] { free(find_a_file(&list_, "g", R_OK)); }, "Looking for 'g'\n"},
      {"relative, empty list", [&] { free(find_a_file(&empty, "g", R_OK)); },
       "Looking for 'g'\n  - failed: no entries in prefix list\n"},
      {"absolute found", [&] { free(find_a_file(&empty, first_.c_str(), R_OK)); },
       "Looking for '" + first_ + "'\n  - found: absolute path\n"},
      {"absolute missing, empty list",
       [&] { free(find_a_file(&empty, absolute_missing.c_str(), R_OK)); },
       "Looking for '" + absolute_missing +
           "'\n  - failed to locate using absolute path\n  - failed: no entries in prefix list\n"},
      {"absolute missing", [&] { free(find_a_file(&list_, absolute_missing.c_str(), R_OK)); },
       "Looking for '" + absolute_missing + "'\n  - failed to locate using absolute path\n"},
      {"environment variable unset",
       [] {
         tvk_test::ScopedEnv unset("TVK_TEST_LIST", nullptr);
         List list;
         prefix_from_env("TVK_TEST_LIST", &list);
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Traced(c.body), c.trace);
  }
  // Off again: silent.
  testing::internal::CaptureStderr();
  free(find_a_file(&empty, "g", R_OK));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
