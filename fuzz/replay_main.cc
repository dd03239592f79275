// Runs a fuzz target over files and directories of inputs, without the
// fuzzing engine: the corpus as a regression test in the ordinary build.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Feeds each file named on the command line, or found below a named directory, to the linked
// target as one input. Optional set-up runs once, before the first input. The exit status reports
// only paths that stat rejects; a failed FUZZ_CHECK aborts the whole run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so a target that defines no initializer still links; its address is then null, which main
// tests.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

int Replay(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return 1;
  }
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    // Skipping names with a leading dot also drops "." and "..", which would make the recursion
    // endless.
    while (struct dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(path + "/" + entry->d_name);
    closedir(dir);
    int failed = 0;
    // Using |= still replays the remaining names after one has failed.
    for (const std::string &name : names) failed |= Replay(name);
    return failed;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  int failed = 0;
  for (int i = 1; i < argc; ++i) failed |= Replay(argv[i]);
  return failed;
}
