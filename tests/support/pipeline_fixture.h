// The fixture of the pipeline tests that start real processes: a scratch
// directory with a temp_base in it, and the check that every test ends with
// the process's descriptors as they were.
#ifndef TVK_TESTS_SUPPORT_PIPELINE_FIXTURE_H
#define TVK_TESTS_SUPPORT_PIPELINE_FIXTURE_H

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

class PipelineTest : public testing::Test {
 protected:
  void SetUp() override { fds_before_ = tvk_test::OpenDescriptors(); }
  void TearDown() override { EXPECT_EQ(tvk_test::OpenDescriptors(), fds_before_); }

  tvk_test::TempDir dir_;
  const std::string base_ = dir_ / "stage";
  std::set<int> fds_before_;
};

#endif
