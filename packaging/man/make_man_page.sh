#!/usr/bin/env bash
# Makes one program's man page from its own --help and --version with
# help2man, so that the page and the program never disagree.
#   make_man_page.sh PROGRAM "ONE-LINE DESCRIPTION" INCLUDE OUTPUT.1.gz [CONFIG_COMMAND]
#
# INCLUDE is a help2man include file: the sections that no --help holds
# (DESCRIPTION, FILES, EXIT STATUS, ...). Added to it here, from the program
# itself:
#   - a section "COMMAND: NAME" for each subcommand that --help lists, with
#     that subcommand's --help; a subcommand that has subcommands of its own
#     (user) gets a section for each of those instead ("COMMAND: USER ADD"),
#     so that a new subcommand is in the page without an edit here;
#   - with CONFIG_COMMAND (serve), the keys of its configuration file: its
#     long options as its --help lists them, and its positional arguments,
#     at the end of the include's [CONFIGURATION FILE] section.
# Each text is in the page once. help2man puts an include's [DESCRIPTION]
# before the paragraph that it takes from --help (for a CLI11 program its
# first line, which is the page's NAME already), so an include that writes
# the description writes it as [=DESCRIPTION], in that paragraph's place;
# and a subcommand's one-line description is left out of its section where
# the program's own --help lists it already.
#
# The help texts are made in a fixed environment (C locale, the packaged
# service's runtime directory /run/vindel-host), so that no default that
# follows the environment of the build, such as the control socket's,
# gets into the page. The page is compressed without a timestamp.
set -euo pipefail
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
description=$2
include=$3
output=$4
config_command=${5:-}
program_name=$(basename "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

in_fixed_environment() {
  env -u XDG_RUNTIME_DIR LC_ALL=C RUNTIME_DIRECTORY=/run/vindel-host "$@"
}

help_of() {
  in_fixed_environment "$program" "$@" --help
}

# The names of the subcommands that a CLI11 --help lists, one line each: the
# name and its aliases as listed ("door, door32").
subcommand_names() {
  awk '/^[^ ].*:$/ { listing = ($0 == "Subcommands:"); next }
       listing && /^  [^ ]/ { sub(/^  /, ""); split($0, column, /  +/); print column[1] }'
}

# A help text as lines that roff shows as they are: backslashes escaped,
# no line taken for a request, no trailing blank lines, and no build path.
as_verbatim_roff() {
  sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e "s|$program|$program_name|g" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# Appends the sections of the command named by the words "$@" (each the
# first name of a subcommand) to the include; LISTED is the subcommand's
# names as its parent lists them.
add_command_sections() {
  local listed=$1
  shift
  local help
  help=$(help_of "$@")
  local children
  children=$(printf '%s\n' "$help" | subcommand_names)
  if [ -n "$children" ]; then
    local child
    while IFS= read -r child; do
      add_command_sections "$* $child" "$@" "${child%%,*}"
    done <<<"$children"
    return
  fi
  {
    printf '[COMMAND: %s]\n.nf\n' "$listed"
    # The program's --help, which is in the page, lists its subcommands with
    # their descriptions: a section of one of those starts at its usage.
    if [ $# -eq 1 ] && [ "${help#Usage:}" = "$help" ]; then help=${help#*$'\n'}; fi
    printf '%s\n' "$help" | as_verbatim_roff
    printf '.fi\n'
  } >>"$work/include.h2m"
}

# The keys of the configuration file of CONFIG_COMMAND, as config_file.cpp
# takes them: every long option and every positional argument but the run's
# own options (help, version, config). Options hidden from --help are no
# keys a sysop sets.
configuration_keys() {
  help_of "$config_command" | awk '
    /^[^ ].*:$/ { section = $0; next }
    section == "Positionals:" && /^  [^ -]/ { print $1 }
    section == "Options:" && /^  -/ {
      count = split($1, names, ",")
      name = names[count]
      if (name !~ /^--/) next
      name = substr(name, 3)
      if (name != "help" && name != "version" && name != "config") print name
    }'
}

: >"$work/include.h2m"
while IFS= read -r subcommand; do
  add_command_sections "$subcommand" "${subcommand%%,*}"
done < <(help_of | subcommand_names)
cat "$include" >>"$work/include.h2m"
if [ -n "$config_command" ]; then
  keys=$(configuration_keys | sed -e 's/.*/\\fB&\\fR/' -e 's/-/\\-/g' | paste -sd, - | sed -e 's/,/, /g')
  if [ -z "$keys" ]; then
    echo "make_man_page.sh: $program $config_command --help lists no options" >&2
    exit 1
  fi
  printf '[CONFIGURATION FILE]\n.PP\nThe keys: %s.\n' "$keys" >>"$work/include.h2m"
fi
in_fixed_environment help2man --no-info --no-discard-stderr --name "$description" --include "$work/include.h2m" \
  --output "$work/page.1" "$program"
# help2man names the program by the path it was run from.
sed -i -e "s|$program|$program_name|g" "$work/page.1"
gzip -9n -c "$work/page.1" >"$output"
