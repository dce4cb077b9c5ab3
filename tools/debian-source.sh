# Shared by the scripts that build from Debian's source packages (sourced, not run).
# add_deb_src: repeats every entry of apt's sources for this Debian release (its
# updates and security suites included) for source packages, with the same mirror
# and key, in a file of our own. Needs $sudo set ("" when root) and fail().
has_deb_src() {
  grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -Eqs '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}

add_deb_src() {
  local codename suites list sources
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [[ -n $codename ]] || fail "cannot tell the Debian release from /etc/os-release"
  suites="$codename(-updates|-security)?"
  list=$(sed -nE "s/^([[:space:]]*)deb([[:space:]].*[[:space:]]${suites}[[:space:]])/\1deb-src\2/p" \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  sources=$(awk -v suites="^$suites\$" '
    BEGIN { RS = ""; FS = "\n" }
    {
      deb = 0; ours = 0
      for (i = 1; i <= NF; i++) {
        n = split($i, w, /[[:space:]]+/)
        if (w[1] == "Types:") for (j = 2; j <= n; j++) if (w[j] == "deb") deb = 1
        if (w[1] == "Suites:") for (j = 2; j <= n; j++) if (w[j] ~ suites) ours = 1
      }
      if (!deb || !ours) next
      for (i = 1; i <= NF; i++) print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
      print ""
    }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n $list || -n $sources ]] || fail "apt's sources name no Debian archive for $codename"
  echo "adding Debian's source archives to /etc/apt/sources.list.d/veltovpn-src.*"
  [[ -z $list ]] || printf '%s\n' "$list" | $sudo tee /etc/apt/sources.list.d/veltovpn-src.list >/dev/null
  [[ -z $sources ]] || printf '%s\n' "$sources" | $sudo tee /etc/apt/sources.list.d/veltovpn-src.sources >/dev/null
}
