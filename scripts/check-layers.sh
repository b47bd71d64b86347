#!/usr/bin/env bash
# Checks the include graph of core/ against the layer order, which is the
# order of the brevato_layer() lines in core/CMakeLists.txt: a file may
# include its own folder and folders declared before it, nothing above, and
# nothing of the programs or the tests. Each layer's DEPS there may name only
# earlier layers. Prints every offence and exits 1 if there is one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CMAKELISTS="$ROOT/core/CMakeLists.txt"

# brevato_layer(name DEPS ...) lines, joined with their continuation lines.
mapfile -t DECLS < <(awk '
  /^brevato_layer\(/ { decl = $0; open = 1 }
  open && !/^brevato_layer\(/ { decl = decl " " $0 }
  open && /\)[[:space:]]*$/ { print decl; open = 0 }
' "$CMAKELISTS")

declare -A RANK=()
ORDER=()
for decl in "${DECLS[@]}"; do
  name="$(sed -E 's/^brevato_layer\(([a-z]+).*/\1/' <<<"$decl")"
  RANK[$name]=${#ORDER[@]}
  ORDER+=("$name")
done
if [ ${#ORDER[@]} -eq 0 ]; then
  echo "check-layers: no brevato_layer() lines in $CMAKELISTS" >&2
  exit 1
fi

fail=0
offence() {
  echo "check-layers: $*" >&2
  fail=1
}

for decl in "${DECLS[@]}"; do
  name="$(sed -E 's/^brevato_layer\(([a-z]+).*/\1/' <<<"$decl")"
  for dep in $(grep -oE 'brevato-[a-z]+' <<<"$decl"); do
    dep="${dep#brevato-}"
    if [ -z "${RANK[$dep]+x}" ] || [ "${RANK[$dep]}" -ge "${RANK[$name]}" ]; then
      offence "core/CMakeLists.txt: $name links brevato-$dep, which is not a layer below it"
    fi
  done
done

for dir in "$ROOT"/core/*/; do
  folder="$(basename "$dir")"
  if [ -z "${RANK[$folder]+x}" ]; then
    offence "core/$folder is not in the layer order of core/CMakeLists.txt"
    continue
  fi
  while IFS=: read -r file line text; do
    target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")"
    case "$target" in
      core/*/*)
        to="${target#core/}"
        to="${to%%/*}"
        if [ -z "${RANK[$to]+x}" ]; then
          offence "${file#"$ROOT"/}:$line includes $target, of no known layer"
        elif [ "${RANK[$to]}" -gt "${RANK[$folder]}" ]; then
          offence "${file#"$ROOT"/}:$line: $folder includes $target, a layer above it"
        fi
        ;;
      cli/* | droplet/* | tests/* | app/* | qt/* | fuzz/* | bench/*)
        offence "${file#"$ROOT"/}:$line: the core includes $target, of a program or the tests"
        ;;
    esac
  done < <(grep -rHnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" ||
    true)
done

if [ "$fail" -ne 0 ]; then
  echo "check-layers: the layers, lowest first: ${ORDER[*]}" >&2
  exit 1
fi
echo "check-layers: core's includes follow the layers (${ORDER[*]})"
