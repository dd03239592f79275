/*
 * Checks the state a pipeline has before its first stage: pex_init_common keeps its arguments and
 * leaves no children, streams or temporary files, and pex_init picks the Unix back end's table by
 * itself.
 */
#include "pex/pex.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "pex/unix/pex_unix.h"

namespace {

TEST(PipelineTest, NewPipelineStartsEmptyWithItsArguments) {
  static const pex_backend table = {};
  pex_pipeline *p = pex_init_common(PEX_WITH_PIPES | PEX_KEEP_TIMES, "prog", "/tmp/base", &table);
  EXPECT_EQ(p->flags, PEX_WITH_PIPES | PEX_KEEP_TIMES);
  EXPECT_STREQ(p->program_name, "prog");
  EXPECT_STREQ(p->temp_base, "/tmp/base");
  EXPECT_EQ(p->backend, &table);
  // Descriptor 0 is the first stage's input, while -1 says that no error pipe waits to be read.
  EXPECT_EQ(p->next_input_fd, 0);
  EXPECT_EQ(p->stderr_read_fd, -1);
  EXPECT_EQ(p->next_input_path, nullptr);
  EXPECT_EQ(p->next_input_path_owned, 0);
  EXPECT_EQ(p->child_count, 0);
  EXPECT_EQ(p->waited_count, 0);
  EXPECT_EQ(p->child_pids, nullptr);
  EXPECT_EQ(p->child_statuses, nullptr);
  EXPECT_EQ(p->child_times, nullptr);
  EXPECT_EQ(p->input_stream, nullptr);
  EXPECT_EQ(p->output_stream, nullptr);
  EXPECT_EQ(p->error_stream, nullptr);
  EXPECT_EQ(p->temp_file_count, 0);
  EXPECT_EQ(p->temp_files, nullptr);
  EXPECT_EQ(p->backend_data, nullptr);
  // Plain free is enough, since the checks above show nothing else hanging off the structure.
  free(p);

  pex_pipeline *unix_pipeline = pex_init(0, "prog", nullptr);
  EXPECT_EQ(unix_pipeline->backend, &pex_unix_backend);
  EXPECT_EQ(unix_pipeline->temp_base, nullptr);
  pex_free(unix_pipeline);
}

}  // namespace
