# What scripts/package and scripts/check-chroot-build hand dpkg-buildpackage.
#
#   tindrel_deb_build_options   prints DEB_BUILD_OPTIONS for a build: the
#                               caller's, else parallel on every core; with
#                               nocheck added when DEB_BUILD_PROFILES has
#                               the nocheck profile, which Debian's build
#                               profiles pair with that option.

tindrel_deb_build_options() {
  local options=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
  case " ${DEB_BUILD_PROFILES:-} " in
    *" nocheck "*)
      case " $options " in
        *" nocheck "*) ;;
        *) options="$options nocheck" ;;
      esac
      ;;
  esac
  printf '%s\n' "$options"
}

# Where Debian's packages come from, as apt's own sources on this machine say
# (the one-line sources.list files and the deb822 .sources files alike); no
# mirror is named anywhere else.
#
#   tindrel_apt_source_entries   prints "URI SUITE" for each deb entry of
#                                apt's sources, in the order apt reads them
#   tindrel_debian_mirror SUITE  prints the first mirror whose entries name
#                                SUITE, else the one that serves this
#                                machine's own release (a Debian mirror
#                                serves every release); nothing when apt's
#                                sources name neither
#   tindrel_machine_suite        prints this machine's release as apt's
#                                sources name it (bookworm, trixie, sid)

tindrel_apt_source_entries() {
  local files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function flush(   n, m, u, s, i, j) {
      if (deb && uris != "" && suites != "" && enabled) {
        n = split(uris, u, " "); m = split(suites, s, " ")
        for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j]
      }
      deb = 0; uris = ""; suites = ""; enabled = 1
    }
    BEGIN { enabled = 1 }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]*#/) next
      if ($1 == "Types:" && $0 ~ /[ \t]deb([ \t]|$)/) deb = 1
      if ($1 == "Enabled:" && $2 == "no") enabled = 0
      if ($1 == "URIs:") { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
      if ($1 == "Suites:") { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
      next
    }
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      print $i, $(i + 1)
    }
    END { flush() }
  ' "${files[@]}"
}

tindrel_machine_suite() {
  local codename
  codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  tindrel_apt_source_entries | awk -v own="$codename" '
    $2 == own { print own; found = 1; exit }
    !first && $2 !~ /-(security|updates|backports|proposed-updates)$/ { first = $2 }
    END { if (!found && first != "") print first }
  '
}

tindrel_debian_mirror() {
  local suite=$1 own
  own=$(tindrel_machine_suite)
  tindrel_apt_source_entries | awk -v suite="$suite" -v own="$own" '
    $2 == suite && !exact { exact = $1 }
    $2 == own && !machine { machine = $1 }
    END { if (exact != "") print exact; else if (machine != "") print machine }
  '
}
