#!/usr/bin/env bash
# Fails when an #include points up a floor. Each line of the table below is
# FOLDER, the pattern of includes that FOLDER may not have, and why; the
# check reads every tracked C++ file's #include lines.
#   tools/check_includes.sh        (from anywhere in the repository)
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"

rules=(
  # folder;forbidden include (an extended regex);why
  "protocol/;\"(agent|agent_link|export|publish|host|movie_export|perf|sampler|platform)/;the link's vocabulary depends on nothing"
  "platform/;\"(agent|agent_link|export|publish|host|movie_export|perf|sampler)/;the platform layers sit below every program"
  "agent_link/;\"(agent|export|publish|movie_export)/;the link is below the agent's entry and its jobs"
  "export/;\"(agent|publish|host|movie_export)/;the jobs depend on the link, not on the entry or the parent"
  "publish/;\"(agent|export|host|movie_export)/;the publish step depends on the link, not on the entry or the jobs"
  "host/;\"(agent|agent_link|export|publish|movie_export)/;the parent library is below the command and apart from the agent"
  "movie_export/;\"host/;the command reaches the parent library through its public API (\"export_agent/...\") only"
  "perf/;\"(agent|export|publish|host|movie_export)/;the harness sits below the programs it measures"
  "sampler/;\"(agent|agent_link|export|publish|host|movie_export|perf)/;the sampler is a library of its own"
)

status=0
files=$(git ls-files '*.cc' '*.h')
for rule in "${rules[@]}"; do
  IFS=';' read -r folder pattern reason <<<"$rule"
  bad=$(printf '%s\n' $files | grep "^$folder" | xargs -r grep -HnE "^#include $pattern" || true)
  if [ -n "$bad" ]; then
    echo "$folder: $reason:" >&2
    echo "$bad" >&2
    status=1
  fi
done

# FFmpeg's headers only in the media layer (and the tests and benchmarks
# that look inside what it writes).
bad=$(printf '%s\n' $files | grep -vE '^(platform/media|tests|bench|fuzz)/' |
  xargs -r grep -HnE '^#include <lib(av|sw)[a-z]*/' || true)
if [ -n "$bad" ]; then
  echo "FFmpeg headers outside platform/media:" >&2
  echo "$bad" >&2
  status=1
fi
[ $status -eq 0 ] && echo "includes: every folder stays on its floor"
exit $status
