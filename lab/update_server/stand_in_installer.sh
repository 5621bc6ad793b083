#!/bin/sh
# The lab's stand-in for the product's installer on Linux: notes each start with its arguments,
# one a line after a "start" line, in $VELTRANO_INSTALLER_RECORD, and exits.
record=${VELTRANO_INSTALLER_RECORD:-/tmp/veltrano-installer.log}
{
  echo start
  printf '%s\n' "$@"
} >>"$record"
