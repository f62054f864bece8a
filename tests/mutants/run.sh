#!/usr/bin/env bash
# The mutation check: every mutant of tests/mutants/mutants.txt applied
# alone to a scratch copy of the tree must make the test suite fail.
#
#   tests/mutants/run.sh                  all mutants
#   tests/mutants/run.sh ID ...           some of them
#   tests/mutants/run.sh --check          only check that every mutant applies
#   tests/mutants/run.sh --help           the options (-j, --dir, --timeout, --list)
#
# Needs what the tests need, plus git and python3.
set -euo pipefail
exec python3 "$(dirname "$0")/mutate.py" "$@"
