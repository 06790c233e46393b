# Sourced by every script here, with the script's arguments: -h or --help
# prints the script's header comment (what it does and takes) and exits;
# refuse ARGUMENT [WHAT] names an argument that the script does not take
# (WHAT: what is wrong, "unexpected argument" by default) and exits 2.
script=$(basename "$0")

if [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
  sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
  exit 0
fi

refuse() {
  echo "$script: ${2:-unexpected argument} '$1'; try 'bash scripts/$script --help'" >&2
  exit 2
}
