#!/usr/bin/env bash
# check.sh PROBE SUPPRESSIONS: runs each of the probe's eighteen races under the suppressions
# and fails unless ThreadSanitizer reports every one in the probe's own function, and
# fails if it reports the one ordered way.
set -uo pipefail
probe=$1 suppressions=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failed=0
for way in qthread concurrent timer servant ordered threads added queuedcopy futurecopy callend unrelated nested \
    oneway batch collocated pooltask exception trivialresult; do
    # Its own options, so that its reports stay out of the run's report folder; the longest
    # history, so that a loaded machine's delays do not drop the earlier access's stack.
    TSAN_OPTIONS="suppressions=$suppressions log_path=$folder/$way exitcode=0 history_size=7" \
        QT_QPA_PLATFORM=offscreen timeout 120 "$probe" "$way"
    if grep -qs "bumpTheProbeCounter" "$folder/$way".* \
        && grep -qs "WARNING: ThreadSanitizer: data race" "$folder/$way".*; then
        echo "reported: $way"
    else
        echo "NOT reported with $suppressions in force: $way"
        failed=1
    fi
done
# Ordered by the requests' observer alone: any report there is a hand-off it failed to state.
TSAN_OPTIONS="suppressions=$suppressions log_path=$folder/handed exitcode=0 history_size=7" \
    QT_QPA_PLATFORM=offscreen timeout 120 "$probe" handed
if grep -qs "WARNING: ThreadSanitizer" "$folder/handed".*; then
    echo "reported, though ordered by the requests' observer: handed"
    cat "$folder/handed".*
    failed=1
else
    echo "not reported: handed"
fi
exit $failed
