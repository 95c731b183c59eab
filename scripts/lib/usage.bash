# Sourced by every script in scripts/ and scripts/test.d before it does
# anything: -h or --help anywhere among the arguments prints the usage from
# the script's head comment (the comment lines after the #! line) and exits
# 0; no_arguments stops a script that takes none when it is given some.
#
#   . "$root/scripts/lib/usage.bash"
#   answer_help "$@"
#   no_arguments "$@"        # for a script without arguments

# The script's name as a user types it: scripts/NAME or scripts/test.d/NAME.
script_name() {
  local dir
  dir=$(basename "$(dirname "$0")")
  if [ "$dir" = test.d ]; then echo "scripts/test.d/$(basename "$0")"; else echo "scripts/$(basename "$0")"; fi
}

print_usage() {
  sed -n '2,${/^#/!q;s/^# \{0,1\}//;p}' "$0"
}

answer_help() {
  local arg
  for arg in "$@"; do
    case "$arg" in
      -h | --help)
        print_usage
        exit 0
        ;;
    esac
  done
}

no_arguments() {
  if [ $# -gt 0 ]; then
    echo "$(script_name): takes no arguments, got '$*' ($(script_name) --help)" >&2
    exit 2
  fi
}
