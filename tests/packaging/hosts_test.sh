#!/bin/bash
# packaging/hosts is read by one reader, scripts/hosts, which refuses a
# faulty line with its file and line, and fills in the plugin's folder
# from the settings of CMakeLists.txt; a setting that is not in the form
# it reads stops it, and the scripts with it, instead of naming the trees
# after a part of it. make deps installs what a host's build lines name,
# and adds the architectures of its hosts.
#
# usage: hosts_test.sh SRC
set -u
src=$1
. "$(dirname "$0")/../shell_checks.sh"

# A copy of what the reader reads, to edit.
copy="$work/a checkout"
mkdir -p "$copy/scripts" "$copy/packaging" "$copy/cmake"
cp "$src/scripts/hosts" "$src/scripts/install-deps" "$copy/scripts/"
cp "$src/CMakeLists.txt" "$copy/"
cp -R "$src/cmake/toolchains" "$copy/cmake/"
cp "$src/packaging/hosts" "$copy/packaging/"
hosts="$copy/packaging/hosts"

"$copy/scripts/hosts" names >"$work/names" 2>&1 || { cat "$work/names"; fail "scripts/hosts names"; }
[ "$(paste -sd' ' "$work/names")" = "$(sed -n 's/^host \([^ ]*\) .*/\1/p' "$hosts" | paste -sd' ')" ] ||
  fail "the hosts: $(paste -sd' ' "$work/names")"

# The plugin's folder follows CMakeLists.txt.
plugins=$("$copy/scripts/hosts" lines part | grep -c ' bin/bin/zor/ulmatra/4\.8\.3/liblto_plugin\.so ')
[ "$plugins" -eq "$(wc -l <"$work/names")" ] || fail "$plugins part lines name the plugin in bin/bin/zor/ulmatra/4.8.3"
sed -i 's/^set(ZOR_TARGET_VERSION "4.8.3")$/set(ZOR_TARGET_VERSION "9.1")/' "$copy/CMakeLists.txt"
"$copy/scripts/hosts" lines part | grep -q ' bin/bin/zor/ulmatra/9\.1/liblto_plugin\.so ' ||
  fail "the part lines do not follow ZOR_TARGET_VERSION: $("$copy/scripts/hosts" lines part | grep liblto_plugin)"
cp "$src/CMakeLists.txt" "$copy/"

# refused CASE ORIGINAL COPY EDIT PATTERN: the reader, with COPY made of
# ORIGINAL by the sed -E script EDIT, stops with a message that the
# extended regular expression PATTERN matches.
refused() {
  sed -E "$4" "$2" >"$3"
  cmp -s "$2" "$3" && { fail "$1: the edit changed nothing"; return; }
  "$copy/scripts/hosts" lines >"$work/refused.log" 2>&1 && fail "$1: taken by scripts/hosts"
  grep -qE "$5" "$work/refused.log" || { cat "$work/refused.log"; fail "$1: no message matching $5"; }
}

# A setting in another form stops the reader, and the scripts that name
# the trees after it.
for edit in 's/^set\(ZOR_TARGET_VERSION "4.8.3"\)$/set(ZOR_TARGET_VERSION 4.8.3)/' \
    's/^(set\(ZOR_TARGET_MACHINE "ulmatra"\))$/\1\n\1/' \
    's/^set\(ZOR_LIBEXEC_DIR .*//'; do
  refused "$edit" "$src/CMakeLists.txt" "$copy/CMakeLists.txt" "$edit" \
    'CMakeLists.txt must set ZOR_[A-Z_]+ in one line of the form set\('
done
sed 's/^set(ZOR_TARGET_VERSION "4.8.3")$/set(ZOR_TARGET_VERSION 4.8.3)/' "$src/CMakeLists.txt" >"$copy/CMakeLists.txt"
cp "$src/scripts/trees.sh" "$copy/scripts/"
if (top=$copy build="$copy/build"; . "$copy/scripts/trees.sh"; tree_name x86_64-linux) >"$work/name.log" 2>&1; then
  fail "the trees were named $(tail -n 1 "$work/name.log") after a setting in another form"
fi
grep -q 'must set ZOR_TARGET_VERSION' "$work/name.log" || { cat "$work/name.log"; fail "trees.sh: no message"; }
cp "$src/CMakeLists.txt" "$copy/"
echo "  settings of CMakeLists.txt: read in one form only"

# CASE PATTERN SED: the hosts file edited by SED is refused with a
# message that PATTERN matches (a dot for a space), after the file and
# the line.
while read -r case pattern edit; do
  refused "$case" "$src/packaging/hosts" "$hosts" "$edit" "^hosts: $hosts:[0-9]+: $pattern"
done <<'EOF'
kind           unknown.kind.of.line:.pirt                 s/^part /pirt /
fields         part.HOST.PATH.PACKAGE.FILE.takes.4        s/^(part [^ ]+ [^ ]+ [^ ]+) .*/\1/
outside        the.path.\.\./x.is.not.inside              s/^(part [^ ]+) ulmatra\/bin\/nm /\1 ..\/x /
absolute       the.path./x.is.not.inside                  s/^(link [^ ]+) bin\/bin\/mipsel-unknown-elf-objcopy /\1 \/x /
no-host        part.line.for.nohost,.which.no.host        s/^part x86_64-linux /part nohost /
folder         no.folder.is.called.@LIB_DIR@              s/@PLUGIN_DIR@/@LIB_DIR@/
toolchain      no.toolchain.file.*/none.cmake             s/armhf-linux.cmake/none.cmake/
second-libc    a.second.C.library                         s/^(libc .*)/\1\n\1/
host-again     the.host.x86_64-linux.again                s/^(host x86_64-linux .*)/\1\n\1/
folder-fields  folder.HOST.PATH.PACKAGE.FOLDER.takes.4    s/^(folder [^ ]+ [^ ]+ [^ ]+) .*/\1/
folder-source  the.folder.usr/share/gdb.of.gdb.is.not     s/^(folder [^ ]+ [^ ]+ gdb) \/usr/\1 usr/
folder-outside the.path.\.\./gdb.is.not.inside             s/^(folder [^ ]+) ulmatra\/share\/gdb /\1 ..\/gdb /
EOF
cp "$src/packaging/hosts" "$hosts"
echo "  faulty lines of packaging/hosts: refused with their place"

# make deps, as a user who cannot install: it names what a host's build
# lines and architecture need, and installs nothing.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
printf '%s\n' "host zor-test-host mips64el mips64el-linux-gnuabi64 - -" \
  "build zor-test-host zor-no-such-package" "libc zor-test-host libc6" >>"$hosts"
chmod -R a+rX "$work"
dpkg --print-foreign-architectures | grep -qx mips64el && fail "this machine has mips64el added"
ZOR_HOSTS_FILE=$hosts HOME=$work "${as_user[@]}" sh "$copy/scripts/install-deps" >"$work/deps.log" 2>&1 &&
  fail "make deps passed without zor-no-such-package"
grep -qE '^install-deps: these packages are missing:( [^ ]+)* zor-no-such-package' "$work/deps.log" &&
  grep -qE '^install-deps: these architectures are not added:( [^ ]+)* mips64el' "$work/deps.log" ||
  { cat "$work/deps.log"; fail "make deps did not name what the host's lines need"; }
sed 's/^/  /' "$work/deps.log"

finish hosts
