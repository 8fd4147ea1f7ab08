#!/bin/sh
# Makes one program's man page from its own --help and --version with
# help2man, so that the page and the program never disagree.
#   make_man_page.sh PROGRAM "ONE-LINE DESCRIPTION" INCLUDE OUTPUT.1.gz [SUBCOMMAND...]
# INCLUDE is a help2man include file (sections such as [FILES], [EXAMPLES]);
# each SUBCOMMAND's --help (a word list such as "user add") is appended as a
# section of its own. The page is compressed without a timestamp.
set -eu
program=$1
description=$2
include=$3
output=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$include" "$work/include.h2m"
for subcommand in "$@"; do
  # shellcheck disable=SC2086
  {
    printf '[COMMAND: %s]\n.nf\n' "$subcommand"
    "$program" $subcommand --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./' -e "s|$(dirname "$program")/||g"
    printf '.fi\n'
  } >>"$work/include.h2m"
done
help2man --no-info --no-discard-stderr --name "$description" --include "$work/include.h2m" \
  --output "$work/page.1" "$program"
# help2man names the program by the path it was run from.
sed -i -e "s|$(dirname "$program")/||g" "$work/page.1"
gzip -9n -c "$work/page.1" >"$output"
