#!/usr/bin/env bash
# Checks that the C++ this branch adds or changes follows .clang-format: a new
# file as a whole, a changed file in the lines the branch changed. Code the
# branch did not touch is never checked, so older code and what others change
# at the same time cannot fail it.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: scripts/check-format.sh [<base>]
  Checks that the C++ files (.cpp, .h) added since <base> follow .clang-format,
  and in files changed since then, the changed lines (committed or not).
  <base> defaults to TARNWICK_FORMAT_BASE, else to where this branch left main
  (git merge-base HEAD origin/main, or main). On main itself only uncommitted
  changes are checked.
  --help       this text
  To format: clang-format -i <new file>, or git clang-format <base> for the
  changed lines.
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "scripts/check-format.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "scripts/check-format.sh: not a git checkout, nothing to compare with; format not checked."
  exit 0
fi
if ! command -v clang-format >/dev/null; then
  echo "scripts/check-format.sh: clang-format is missing (scripts/install-deps.sh installs it)." >&2
  exit 1
fi

base="${1:-${TARNWICK_FORMAT_BASE:-}}"
if [ -z "$base" ]; then
  for ref in origin/main main; do
    if git rev-parse -q --verify "$ref^{commit}" >/dev/null; then
      base="$(git merge-base HEAD "$ref" 2>/dev/null || true)"
      [ -n "$base" ] && break
    fi
  done
fi
if [ -z "$base" ]; then
  # A shallow clone of a branch alone: only what is not committed yet.
  base=HEAD
fi
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "scripts/check-format.sh: $base is no commit here." >&2
  exit 2
fi

failed=0
check() {
  local file="$1" differences
  shift
  if ! differences="$(clang-format --style=file "$@" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" -)"; then
    printf '%s\n' "$differences"
    failed=1
  fi
}

# A file moved since base is checked in the lines changed on the way, like one
# that stayed: moving code is no reason to reformat it.
declare -A moved_from=()
while IFS=$'\t' read -r _ old new; do
  moved_from["$new"]="$old"
done < <(git diff -M --name-status --diff-filter=R --no-color "$base" -- '*.cpp' '*.h')

while IFS= read -r file; do
  [ -f "$file" ] || continue
  old="${moved_from[$file]:-}"
  if [ -z "$old" ] && ! git cat-file -e "$base:$file" 2>/dev/null; then
    check "$file"
    continue
  fi
  lines=()
  while IFS= read -r hunk; do
    # "@@ -a,b +c,d @@": d lines from c are the branch's (d omitted means 1).
    if [[ "$hunk" =~ ^@@\ -[0-9,]+\ \+([0-9]+)(,([0-9]+))?\ @@ ]]; then
      start="${BASH_REMATCH[1]}"
      count="${BASH_REMATCH[3]:-1}"
      [ "$count" -gt 0 ] && lines+=("--lines=$start:$((start + count - 1))")
    fi
  done < <(git diff -U0 -M --no-color "$base" -- ${old:+"$old"} "$file")
  [ ${#lines[@]} -gt 0 ] && check "$file" "${lines[@]}"
done < <({ git diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)

if [ "$failed" = 1 ]; then
  echo "scripts/check-format.sh: the lines above do not follow .clang-format (compared with $(git rev-parse --short "$base"))." >&2
  exit 1
fi
