#!/usr/bin/env bash
# Signs release artefacts with minisign and writes the update manifest beside them.
#
#   scripts/sign-release.sh --key SECRET_KEY --base-url URL --out DIR [--notes TEXT] VERSION FILE...
#
# Copies each FILE (a .deb or a per-user .tar.gz) into DIR, signs it (minisign asks for the
# key's password unless the key has none) and writes DIR/latest.json: VERSION, the notes, the
# publication time, and per target the file's URL (URL/name) and its signature in Base64. The
# archive also serves copies installed without a package ("linux-x86_64").
set -euo pipefail

usage() { echo "usage: $0 --key SECRET_KEY --base-url URL --out DIR [--notes TEXT] VERSION FILE..." >&2; exit 2; }
key="" base_url="" out="" notes=""
while (($#)); do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --notes) notes=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# >= 2)) && [ -n "$key" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage
version=$1; shift
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] || { echo "not a version: $version" >&2; exit 2; }
command -v minisign >/dev/null || { echo "minisign is needed (apt-get install minisign)" >&2; exit 1; }

json_string() {  # a JSON string literal
  local text=${1//\\/\\\\}
  text=${text//\"/\\\"}
  text=${text//$'\n'/\\n}
  text=${text//$'\t'/\\t}
  printf '"%s"' "$text"
}

mkdir -p "$out"
entries=()
for file in "$@"; do
  name=$(basename "$file")
  case "$name" in
    *.deb) targets=(linux-x86_64-deb) ;;
    *.tar.gz) targets=(linux-x86_64-tar linux-x86_64) ;;
    *) echo "unknown artefact kind: $name" >&2; exit 2 ;;
  esac
  [ "$(realpath "$file")" = "$(realpath -m "$out/$name")" ] || cp "$file" "$out/$name"
  rm -f "$out/$name.minisig"
  minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "$name $version" >/dev/null
  signature=$(base64 -w0 "$out/$name.minisig")
  for target in "${targets[@]}"; do
    entries+=("    $(json_string "$target"): {\"url\": $(json_string "${base_url%/}/$name"), \"signature\": $(json_string "$signature")}")
  done
done

{
  printf '{\n  "version": %s,\n  "notes": %s,\n  "pub_date": %s,\n  "platforms": {\n' \
    "$(json_string "$version")" "$(json_string "$notes")" "$(json_string "$(date -u +%Y-%m-%dT%H:%M:%SZ)")"
  for i in "${!entries[@]}"; do
    printf '%s%s\n' "${entries[$i]}" "$( ((i + 1 < ${#entries[@]})) && echo , )"
  done
  printf '  }\n}\n'
} > "$out/latest.json.new"
mv "$out/latest.json.new" "$out/latest.json"
echo "wrote $out/latest.json"
