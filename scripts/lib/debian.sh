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
