#!/usr/bin/env bash
# check.sh PROBE SUPPRESSIONS: runs each of the probe's five races under the suppressions
# and fails unless ThreadSanitizer reports every one in the probe's own function.
set -uo pipefail
probe=$1 suppressions=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failed=0
for way in qthread concurrent timer servant threads; do
    # Its own options, so that its reports stay out of the run's report folder.
    TSAN_OPTIONS="suppressions=$suppressions log_path=$folder/$way exitcode=0" \
        QT_QPA_PLATFORM=offscreen timeout 120 "$probe" "$way"
    if grep -qs "bumpTheProbeCounter" "$folder/$way".* \
        && grep -qs "WARNING: ThreadSanitizer: data race" "$folder/$way".*; then
        echo "reported: $way"
    else
        echo "NOT reported with $suppressions in force: $way"
        failed=1
    fi
done
exit $failed
