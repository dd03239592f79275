// The fixture of the wrappers' end-to-end tests: a temporary installation
// whose tools are the probe, which records what it was given.
#ifndef TVK_TESTS_WRAPPER_FIXTURE_H
#define TVK_TESTS_WRAPPER_FIXTURE_H

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/installation.h"
#include "tests/support/test_support.h"

namespace tvk_test {

// What the probe recorded when it ran as the tool.
struct Record {
  bool ran = false;
  std::vector<std::string> argv;
  std::set<int> fds;
  std::string mark;
  int pid = 0;
};

inline Record ReadRecord(const std::string &file) {
  Record record;
  std::string text = ReadFile(file);
  record.ran = !text.empty();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t tab = line.find('\t');
    std::string key = line.substr(0, tab), value = line.substr(tab + 1);
    if (key == "argv") record.argv.push_back(value);
    if (key == "fd") record.fds.insert(atoi(value.c_str()));
    if (key == "mark") record.mark = value;
    if (key == "pid") record.pid = atoi(value.c_str());
  }
  return record;
}

using Args = std::vector<std::string>;

class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    chmod(root_.path().c_str(), 0755);
    tvk_test::MakeDirs(empty_);
  }

  // Runs a wrapper with argv[0] as given and a small environment: PATH an
  // empty directory unless given, the probe's record file, and extras.
  ProgramResult Run(const std::string &program, const Args &argv, Args env = {},
                    const std::string &input = "",
                    const std::function<void()> &in_child = nullptr) {
    remove(record_.c_str());
    bool has_path = false;
    for (const std::string &e : env) has_path |= e.rfind("PATH=", 0) == 0 || e == "-PATH";
    if (!has_path) env.push_back("PATH=" + empty_);
    std::erase(env, std::string("-PATH"));
    env.push_back("PROBE_RECORD=" + record_);
    for (const std::string &e : tvk_test::SanitizerEnv()) env.push_back(e);
    return tvk_test::RunProgram(program, argv, env, input, empty_, in_child);
  }
  Record Recorded() const { return ReadRecord(record_); }

  TempDir root_;
  const std::string real_root_ = RealPath(root_.path());
  Installation install_{real_root_ + "/inst"};
  const std::string empty_ = real_root_ + "/empty";
  const std::string record_ = real_root_ + "/record";
};

inline int ExitStatus(const ProgramResult &r) {
  return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

}  // namespace tvk_test

#endif
