# Sourced by the checks that need what a host may lack (a root, an
# emulator, a toolchain): skip says why the check cannot run, by its $name,
# and ends it; in CI (CI set, as CI services set it) the check fails
# instead, for CI must not pass a run that checked nothing.
skip() {
  case ${CI:-} in
    '' | false | 0) ;;
    *)
      echo "FAILED $name: $* (CI requires the check)" >&2
      exit 1
      ;;
  esac
  echo "SKIPPED $name: $*"
  exit 0
}
