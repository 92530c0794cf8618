#!/usr/bin/env bash
# Signing and checking a release, on the packages scripts/package left in dist/ (signed again here, never built
# again): a certificate authority, code-signing certificates and OpenPGP keys made for the test; the signed
# release verified and, signatures removed, equal to the unsigned build; each bad input to scripts/sign-release
# refused by name with dist/ untouched; each changed release refused by scripts/verify-release by name.
# No time-stamp server: none is named.
#   signing_test.sh FOLDER   leaves FOLDER/signed (the signed release) and FOLDER/keys/ca.crt for the Wine test
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$1
fail() { echo "FAILED: $*" >&2; exit 1; }
for v in $(compgen -e | grep '^TAVIK_SIGN_' || true); do unset "$v"; done
version=$(sed -n 's/^project(TavikDNSUpdater VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=TavikDNSUpdater-$version-win64.zip setup=TavikDNSUpdater-$version-setup.exe
keys=$out/keys
mkdir -p "$keys"
# gpg starts an agent for each keyring made here; it ends with the test.
trap 'for h in gnupg othergnupg; do [ ! -d "$keys/$h" ] || GNUPGHOME=$keys/$h gpgconf --kill gpg-agent; done' EXIT

echo "-- the unsigned build"
out_check=$(bash scripts/sign-release --check)
[ "$(wc -l <<<"$out_check")" = 1 ] && grep -q "^unsigned build: " <<<"$out_check" ||
  fail "without signing variables --check said: $out_check"
[ -z "$(bash scripts/sign-release; bash scripts/sign-release --sums)" ] || fail "without signing variables it did something"
[ ! -e dist/SHA256SUMS.asc ] || fail "an unsigned build has dist/SHA256SUMS.asc"
! osslsigncode extract-signature -pem -in "dist/$setup" -out "$keys/none.pem" >/dev/null 2>&1 ||
  fail "an unsigned build has a signed installer"
for p in $(bash scripts/buildinfo --packages); do
  grep -q "^$p [^ ]\+ [a-z0-9]\+$" dist/BUILDINFO || fail "dist/BUILDINFO does not name $p with its version"
done
grep -q "^build-architecture $(dpkg --print-architecture)$" dist/BUILDINFO || fail "dist/BUILDINFO lacks the architecture"
! grep -q -e "$(date -u +%Y-%m-%d)" -e "$(pwd)" dist/BUILDINFO || fail "dist/BUILDINFO holds a date or the build folder"

echo "-- certificates and keys for the test"
(
  cd "$keys"
  cert() { # name, CA name (or "" for a CA), extensions, days
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=Tavik test $1" 2>/dev/null
    printf '%b' "$3" >"$1.ext"
    if [ -z "$2" ]; then
      openssl x509 -req -in "$1.csr" -key "$1.key" -out "$1.crt" -days "$4" -extfile "$1.ext" 2>/dev/null
    else
      openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" -out "$1.crt" \
        -days "$4" -extfile "$1.ext" 2>/dev/null
    fi
  }
  ca='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n'
  code='basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n'
  cert ca "" "$ca" 30
  cert signer ca "$code" 10
  cert server ca 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' 10
  # Valid until the second it was made: expired from then on.
  cert expired ca "$code" 0
  cert otherca "" "$ca" 30
  cert othersigner otherca "$code" 10
  printf 'test password\n' >password
  printf 'not the password\n' >wrong-password
  : >empty-password
  openssl pkcs12 -export -in signer.crt -inkey signer.key -certfile ca.crt -out signer.p12 -passout file:password
  mkdir -m 0700 gnupg othergnupg
  GNUPGHOME=$keys/gnupg gpg --batch --passphrase '' --quick-gen-key "Tavik test release <release@test.invalid>" ed25519 sign never 2>/dev/null
  GNUPGHOME=$keys/othergnupg gpg --batch --passphrase '' --quick-gen-key "Tavik test release <release@test.invalid>" ed25519 sign never 2>/dev/null
  GNUPGHOME=$keys/gnupg gpg --armor --export release@test.invalid >release-key.asc
)
export GNUPGHOME=$keys/gnupg
good=(TAVIK_SIGN_PKCS12="$keys/signer.p12" TAVIK_SIGN_PASSWORD_FILE="$keys/password" TAVIK_SIGN_GPG_KEY=release@test.invalid)
sign_release() { # folder, then env assignments: signs it as scripts/package does
  local folder=$1; shift
  env "$@" bash scripts/sign-release --check >/dev/null &&
    env "$@" bash scripts/sign-release --dist "$folder" >/dev/null &&
    (cd "$folder" && rm -f SHA256SUMS SHA256SUMS.asc && sha256sum -- * >SHA256SUMS) &&
    env "$@" bash scripts/sign-release --sums --dist "$folder" >/dev/null
}

echo "-- signed with a PKCS#12 file and an OpenPGP key"
signed=$out/signed
cp -a dist "$signed"
sign_release "$signed" "${good[@]}" || fail "signing the release"
[ -f "$signed/SHA256SUMS.asc" ] || fail "no SHA256SUMS.asc"
mkdir "$out/zip-signed" "$out/zip-unsigned" "$out/setup-signed"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$signed/$zip" "$out/zip-signed"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "dist/$zip" "$out/zip-unsigned"
7z x -y "-o$out/setup-signed" "$signed/$setup" >/dev/null
for f in "$out"/zip-signed/*/*.exe "$out/setup-signed/TavikDNSUpdater.exe" "$out/setup-signed/tavik-dns-update.exe" \
         "$out/setup-signed/Uninstall.exe" "$signed/$setup"; do
  osslsigncode verify -CAfile "$keys/ca.crt" -in "$f" >"$out/verify.log" 2>&1 ||
    { cat "$out/verify.log"; fail "$f does not verify against the test CA"; }
done
for exe in TavikDNSUpdater.exe tavik-dns-update.exe; do
  osslsigncode remove-signature -in "$out/zip-signed/TavikDNSUpdater-$version-win64/$exe" -out "$out/$exe" >/dev/null
  cmp "$out/$exe" "$out/zip-unsigned/TavikDNSUpdater-$version-win64/$exe" ||
    fail "$exe with its signature removed is not the unsigned build's"
done
bash scripts/verify-release --ca "$keys/ca.crt" --sums-key "$keys/release-key.asc" --unsigned dist "$signed" \
  >"$out/verify-release.log" 2>&1 || { cat "$out/verify-release.log"; fail "verify-release refused the signed release"; }
plain=$out/plain
cp -a dist "$plain"
bash scripts/verify-release --unsigned dist "$plain" >"$out/verify-release.log" 2>&1 ||
  { cat "$out/verify-release.log"; fail "verify-release refused the unsigned build"; }

echo "-- bad signing inputs, each refused by name, dist/ untouched"
# name | what the line says | env assignments (with the good OpenPGP key unless the case is about it)
k=$keys
while IFS='|' read -r name says assignments; do
  [ -n "$name" ] || continue
  case_dir=$out/bad-input
  rm -rf "$case_dir"
  cp -a dist "$case_dir"
  eval "vars=($assignments)"
  rc=0
  env "${vars[@]}" bash scripts/sign-release --check >"$out/case.log" 2>&1 || rc=$?
  { [ "$rc" != 0 ] && grep -qF -- "$says" "$out/case.log"; } ||
    fail "$name: --check gave $rc: $(cat "$out/case.log") (expected: $says)"
  rc=0
  env "${vars[@]}" bash scripts/sign-release --dist "$case_dir" >"$out/case.log" 2>&1 &&
    env "${vars[@]}" bash scripts/sign-release --sums --dist "$case_dir" >>"$out/case.log" 2>&1 || rc=$?
  { [ "$rc" != 0 ] && grep -qF -- "$says" "$out/case.log"; } || fail "$name: signing gave $rc: $(cat "$out/case.log")"
  [ "$(cd "$case_dir" && ls -A)" = "$(cd dist && ls -A)" ] && (cd "$case_dir" && sha256sum --quiet -c SHA256SUMS) ||
    fail "$name: the signing step left $case_dir other than it was"
done <<EOF_CASES
no code-signing usage|is not for code signing|TAVIK_SIGN_CERT=$k/server.crt TAVIK_SIGN_KEY=$k/server.key
key of another certificate|does not belong to the certificate|TAVIK_SIGN_CERT=$k/signer.crt TAVIK_SIGN_KEY=$k/othersigner.key
expired certificate|expired on|TAVIK_SIGN_CERT=$k/expired.crt TAVIK_SIGN_KEY=$k/expired.key
wrong password|wrong password|TAVIK_SIGN_PKCS12=$k/signer.p12 TAVIK_SIGN_PASSWORD_FILE=$k/wrong-password
empty password file|password file $k/empty-password (TAVIK_SIGN_PASSWORD_FILE) is empty|TAVIK_SIGN_PKCS12=$k/signer.p12 TAVIK_SIGN_PASSWORD_FILE=$k/empty-password
unreadable password file|cannot read the password file (TAVIK_SIGN_PASSWORD_FILE): $k|TAVIK_SIGN_PKCS12=$k/signer.p12 TAVIK_SIGN_PASSWORD_FILE=$k
missing PKCS#12 file|cannot read the PKCS#12 file (TAVIK_SIGN_PKCS12): $k/none.p12|TAVIK_SIGN_PKCS12=$k/none.p12 TAVIK_SIGN_PASSWORD_FILE=$k/password
no such OpenPGP key|no secret key 'nobody@test.invalid'|TAVIK_SIGN_GPG_KEY=nobody@test.invalid
EOF_CASES
cp "$signed/$setup" "$out/already-signed.exe"
rc=0
env "${good[@]}" TAVIK_SIGN_PE=sign bash scripts/sign-pe "$setup" "$out/already-signed.exe" >"$out/case.log" 2>&1 || rc=$?
[ "$rc" != 0 ] && grep -qF "$setup is already signed" "$out/case.log" && cmp -s "$out/already-signed.exe" "$signed/$setup" ||
  fail "an installer already signed: $rc $(cat "$out/case.log")"

echo "-- changed releases, each refused by verify-release by name"
flip_byte() { python3 - "$1" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01  # in the installer's packed files, far from the signature at the end
open(sys.argv[1], "wb").write(data)
PY
}
resum() { (cd "$1" && rm -f SHA256SUMS.asc && sha256sum -- $(ls -A | grep -v -x SHA256SUMS) >SHA256SUMS.new &&
           mv SHA256SUMS.new SHA256SUMS) && gpg --batch --armor --detach-sign -u release@test.invalid -o "$1/SHA256SUMS.asc" "$1/SHA256SUMS"; }
case_dir=$out/changed
change() { # what is changed
  case $1 in
    flipped) flip_byte "$case_dir/$setup"; resum "$case_dir" ;;
    edited) # the same files and checksums, in another order: only the signature can tell
      (cd "$case_dir" && sort -r SHA256SUMS >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS) ;;
    other-key) GNUPGHOME=$keys/othergnupg gpg --batch --yes --armor --detach-sign -u release@test.invalid \
                 -o "$case_dir/SHA256SUMS.asc" "$case_dir/SHA256SUMS" ;;
    other-ca) osslsigncode remove-signature -in "$case_dir/$setup" -out "$out/stripped.exe" >/dev/null &&
              osslsigncode sign -certs "$keys/othersigner.crt" -key "$keys/othersigner.key" -h sha256 \
                -in "$out/stripped.exe" -out "$out/resigned.exe" >/dev/null && mv "$out/resigned.exe" "$case_dir/$setup" &&
              rm "$out/stripped.exe" && resum "$case_dir" ;;
  esac
}
for what in "flipped|$setup" "edited|SHA256SUMS" "other-key|SHA256SUMS" "other-ca|$setup"; do
  rm -rf "$case_dir"
  cp -a "$signed" "$case_dir"
  change "${what%%|*}"
  rc=0
  bash scripts/verify-release --ca "$keys/ca.crt" --sums-key "$keys/release-key.asc" --unsigned dist "$case_dir" \
    >"$out/case.log" 2>&1 || rc=$?
  [ "$rc" != 0 ] && grep -q "^FAILED: ${what#*|}" "$out/case.log" ||
    fail "verify-release on a release ${what%%|*}: $rc $(tail -n 3 "$out/case.log")"
done

echo "-- a tool of another version named by verify-release"
rm -rf "$case_dir"
cp -a dist "$case_dir"
sed -i 's/^\(cmake\) [^ ]*/\1 0.0-other/' "$case_dir/BUILDINFO"
(cd "$case_dir" && sha256sum -- $(ls -A | grep -v -x SHA256SUMS) >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS)
bash scripts/verify-release --unsigned dist "$case_dir" >"$out/case.log" 2>&1 || { cat "$out/case.log"; fail "verify-release"; }
[ "$(grep -c '^warning: ' "$out/case.log")" = 1 ] && grep -q "^warning: cmake is .* here, the release was built with 0.0-other" "$out/case.log" ||
  fail "verify-release did not name the one tool of another version: $(grep warning "$out/case.log")"
echo "signing tests passed"
