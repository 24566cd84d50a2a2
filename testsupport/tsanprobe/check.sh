#!/usr/bin/env bash
# check.sh PROBE SUPPRESSIONS: runs each of the probe's nineteen races under the suppressions
# and fails unless ThreadSanitizer reports every one in the probe's own function, and
# fails if it reports either ordered way.
set -uo pipefail
probe=$1 suppressions=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failed=0
for way in qthread concurrent timer servant ordered threads added queuedcopy futurecopy callend unrelated nested \
    oneway batch collocated pooltask exception nestedhandler trivialresult; do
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
# Ordered by the requests' observer alone, and by the count of an exception's holders
# alone: any report there is a hand-off left unstated.
for way in handed handledthenfreed; do
    TSAN_OPTIONS="suppressions=$suppressions log_path=$folder/$way exitcode=0 history_size=7" \
        QT_QPA_PLATFORM=offscreen timeout 120 "$probe" "$way"
    if grep -qs "WARNING: ThreadSanitizer" "$folder/$way".*; then
        echo "reported, though ordered: $way"
        cat "$folder/$way".*
        failed=1
    else
        echo "not reported: $way"
    fi
done
exit $failed
