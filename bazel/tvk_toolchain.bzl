"""A C/C++ toolchain whose archiver and symbol lister are this installation's
wrappers.  BUILD.tvk, the build file of the installation's repository,
declares it; see there how a workspace uses it."""

load(
    "@bazel_tools//tools/cpp:cc_toolchain_config_lib.bzl",
    "env_entry",
    "env_set",
    "feature",
    "tool_path",
)

# The archive steps' environment, over --action_env: a PATH of the system's
# own, never the client's, and TVK_EXEC_PREFIX naming this installation's
# bin directory as the step sees it (relative to the execution root, so that
# it holds on a remote worker too).  What decides which files an archive step
# runs is thus never the client's: a TVK_EXEC_PREFIX of its own would run an
# undeclared tree, and the cache would never see that tree change.
_ARCHIVE_PATH = "/bin:/usr/bin"

def _archive_exec_prefix(ctx):
    # The archiver is a path in the installation ("bin/tvk-ar"); the
    # installation's repository lies at the label's workspace root.
    bin_dir = ctx.attr.archiver.rpartition("/")[0]
    return ctx.label.workspace_root + "/" + bin_dir + "/"

def _impl(ctx):
    # --define=TVK_CC=... names the compiler; --define=TVK_AR=... another
    # archiver (a path in the installation, or absolute), for comparisons.
    # Relative tool paths name files of the installation: Bazel takes them
    # relative to the toolchain's package, the installation's root.
    compiler = ctx.var.get("TVK_CC", ctx.attr.compiler)
    tools = {
        "gcc": compiler,
        "cpp": compiler,
        "ld": compiler,
        "ar": ctx.var.get("TVK_AR", ctx.attr.archiver),
        "nm": ctx.attr.symbol_lister,
        "objdump": "/bin/false",
        "strip": "/bin/false",
        "gcov": "/bin/false",
    }
    return cc_common.create_cc_toolchain_config_info(
        ctx = ctx,
        toolchain_identifier = "tvk",
        host_system_name = "local",
        target_system_name = "local",
        target_cpu = "k8",
        target_libc = "local",
        compiler = "tvk",
        abi_version = "local",
        abi_libc_version = "local",
        tool_paths = [tool_path(name = name, path = path) for name, path in tools.items()],
        features = [
            feature(
                name = "tvk_archive_environment",
                enabled = True,
                env_sets = [
                    env_set(
                        actions = ["c++-link-static-library"],
                        env_entries = [
                            env_entry(key = "PATH", value = _ARCHIVE_PATH),
                            env_entry(key = "TVK_EXEC_PREFIX", value = _archive_exec_prefix(ctx)),
                        ],
                    ),
                ],
            ),
        ],
        cxx_builtin_include_directories = ctx.attr.include_directories,
    )

tvk_cc_toolchain_config = rule(
    implementation = _impl,
    attrs = {
        "compiler": attr.string(default = "/usr/bin/clang"),
        "archiver": attr.string(mandatory = True),
        "symbol_lister": attr.string(mandatory = True),
        # Where the compiler's own headers lie: Bazel accepts an included
        # header only from a declared input or one of these.
        "include_directories": attr.string_list(
            default = ["/usr/include", "/usr/lib", "/usr/local/include"],
        ),
    },
    provides = [CcToolchainConfigInfo],
)
