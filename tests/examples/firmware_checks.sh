# Shared by the example tests, sourced after ../shell_checks.sh: checks of
# the libraries and images that the example projects build, with the
# tools of the installation tree $tree. run_image needs $qemu, the
# emulator.

# tree_readelf ARGS...: the tree's readelf; the packaging tests run it as
# the tree's host does.
tree_readelf() {
  "$tree/ulmatra/bin/readelf" "$@"
}

# has_index ARCHIVE: whether the archive, a thin one too, starts with a
# symbol index.
has_index() {
  [ "$(head -c 24 "$1" | tail -c 16)" = "/               " ]
}

# is_bitcode FILE: whether FILE is LLVM bitcode.
is_bitcode() {
  [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 4243c0de ]
}

# has_index_entries OBJECT: whether OBJECT is an ELF object with entries
# of a compact exception index (section .eh_frame_entry), which the GNU
# assembler writes and neither clang's own assembler nor the bitcode does.
has_index_entries() {
  tree_readelf -SW "$1" 2>/dev/null | grep -q ' \.eh_frame_entry '
}

# image_marks IMAGE CPU: IMAGE is an executable without PIC code, with the
# float ABI of the core CPU: soft-float for the microcontroller core
# (M14Kc), double-precision hard float for the core with an FPU (24Kf).
image_marks() {
  case $2 in
    24Kf) fp='Hard float (double precision)' ;;
    *) fp='Soft float' ;;
  esac
  header=$(tree_readelf -h "$1") || return 1
  # The float ABI as the image's ABI flags give it. ld.lld joins the
  # objects' GNU attribute sections end to end, which readelf then reports
  # as damaged, and so its status is not looked at.
  attributes=$(tree_readelf -A "$1" 2>/dev/null)
  echo "$header" | grep -qE '^ *Type: *EXEC ' &&
    ! echo "$header" | grep -E '^ *Flags:' | grep -qE 'pic' &&
    echo "$attributes" | grep -qxF "FP ABI: $fp"
}

# run_image IMAGE CPU NAME RESULTS: the image, run on the emulated CPU,
# exits with 0 after the tally line of NAME with RESULTS results, all of
# them right. Its output goes to IMAGE.out.
run_image() {
  "$qemu" -cpu "$2" "$1" >"$1.out" 2>&1
  rc=$?
  tally=$(tail -n 1 "$1.out")
  if [ $rc -ne 0 ] || [ "$tally" != "$3: $4 results, 0 wrong" ]; then
    cat "$1.out"
    fail "${1##*/} on $2: exit $rc"
  fi
}

# copy_examples DIR EXAMPLE: the example EXAMPLE and the firmware sources
# it builds, copied into DIR and committed there as a git repository of
# their own, so that a build inside the example's folder can show what it
# leaves there. Fails the test and returns 1 when git cannot.
copy_examples() {
  mkdir -p "$1"
  cp -R "$src/examples/firmware" "$1/"
  [ "$2" = firmware ] || cp -R "$src/examples/$2" "$1/"
  (cd "$1" && git init -q && git add -A &&
    git -c user.name=zor -c user.email=zor@localhost commit -qm examples) >"$1.git.log" 2>&1 ||
    { cat "$1.git.log"; fail "git repository for the copy of the examples"; return 1; }
}

# untracked DIR: what git in DIR lists beyond the committed examples: files
# neither tracked nor ignored, and tracked files changed.
untracked() {
  (cd "$1" && git status --porcelain --untracked-files=all)
}

# foreign_programs LOG TREE BUILD: the programs that the build commands of
# a verbose build log (ninja's "[n/m] command" lines) run or name outside
# the installation tree TREE and the build folder BUILD: every absolute
# path on those lines that is an executable file, but for the build
# tools' own (cmake, meson, ninja). Prints one per line; prints nothing
# when all are the tree's.
foreign_programs() {
  sed -n 's/^\[[0-9]*\/[0-9]*\] //p' "$1" | grep -oE "/[^ '\"]+" | sort -u |
    while IFS= read -r path; do
      [ -f "$path" ] && [ -x "$path" ] || continue
      case $path in
        "$2"/* | "$3"/*) ;;
        */cmake | */meson | */ninja) ;;
        *) echo "$path" ;;
      esac
    done
}

# compiler_traps DIR: stand-ins for the build machine's compilers in DIR,
# for the front of PATH: each notes in DIR/ran that it ran, and fails.
compiler_traps() {
  mkdir -p "$1"
  for program in cc gcc c++ g++ clang clang++ cpp; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/ran"\nexit 1\n' "$program" "$1" >"$1/$program"
    chmod +x "$1/$program"
  done
}
