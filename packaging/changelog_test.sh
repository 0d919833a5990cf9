#!/usr/bin/env bash
# The project's version is the newest release of CHANGELOG.md, the version of
# debian/changelog's first entry (with its Debian revision) and the newest
# release of the AppStream metainfo, which has CHANGELOG.md's date.
#
# Usage: changelog_test.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
source_dir=$1 version=$2
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# "## [1.1.1] - 2026-12-21", the first heading that is not [Unreleased].
release=$(grep -m1 -E '^## \[[0-9]' "$source_dir/CHANGELOG.md" || true)
if [[ ! $release =~ ^##\ \[([^]]+)\]\ -\ ([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]]; then
  fail "CHANGELOG.md has no release heading such as '## [$version] - YYYY-MM-DD'"
else
  changelog_version=${BASH_REMATCH[1]} changelog_date=${BASH_REMATCH[2]}
  [ "$changelog_version" = "$version" ] ||
    fail "CHANGELOG.md's newest release is $changelog_version, the project is $version"
  grep -q '^## \[Unreleased\]$' "$source_dir/CHANGELOG.md" ||
    fail "CHANGELOG.md has no [Unreleased] section"
fi

# "vellastra (1.1.1-1) unstable; urgency=medium"; an epoch would stand before
# the version and the Debian revision after its last hyphen.
first=$(head -1 "$source_dir/debian/changelog")
if [[ ! $first =~ ^vellastra\ \(([0-9]+:)?([^\)]+)-[^-\)]+\)\ [a-z-]+\;\ urgency= ]]; then
  fail "debian/changelog does not start with an entry such as 'vellastra ($version-1) unstable; urgency=medium'"
elif [ "${BASH_REMATCH[2]}" != "$version" ]; then
  fail "debian/changelog's first entry is ${BASH_REMATCH[2]}, the project is $version"
fi
if command -v dpkg-parsechangelog >/dev/null; then
  dpkg-parsechangelog -l "$source_dir/debian/changelog" >/dev/null ||
    fail "dpkg-parsechangelog cannot read debian/changelog"
fi

metainfo_release=$(grep -m1 -oE '<release version="[^"]*" date="[^"]*"' \
  "$source_dir/packaging/vellastra.metainfo.xml" || true)
wanted="<release version=\"$version\" date=\"${changelog_date:-?}\""
[ "$metainfo_release" = "$wanted" ] ||
  fail "the metainfo's newest release is '$metainfo_release', not '$wanted'"

[ "$failed" -eq 0 ] || exit 1
echo "CHANGELOG.md, debian/changelog and the metainfo all name $version"
