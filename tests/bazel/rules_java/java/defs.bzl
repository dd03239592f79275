# Forwards to the rules built into this Bazel: a stand-in for the rules_java
# repository, which Bazel 4 would otherwise download (see tests/bazel/README.md).

def java_binary(**kwargs):
    native.java_binary(**kwargs)


def java_import(**kwargs):
    native.java_import(**kwargs)


def java_library(**kwargs):
    native.java_library(**kwargs)


def java_lite_proto_library(**kwargs):
    native.java_lite_proto_library(**kwargs)


def java_package_configuration(**kwargs):
    native.java_package_configuration(**kwargs)


def java_plugin(**kwargs):
    native.java_plugin(**kwargs)


def java_proto_library(**kwargs):
    native.java_proto_library(**kwargs)


def java_runtime(**kwargs):
    native.java_runtime(**kwargs)


def java_test(**kwargs):
    native.java_test(**kwargs)


def java_toolchain(**kwargs):
    native.java_toolchain(**kwargs)
