# Reads clang's option table (the Options.inc that clang's development
# package ships) and prints one C++ initialiser per spelling of every
# option that clang's driver takes on a GCC-style command line:
#   {"SPELLING", option_kind::KIND, VALUES, "ID", "GROUP"},
# VALUES is how many words follow the option as its values when it
# stands alone; ID is the option's own name, or that of the option it is
# an alias of; GROUP the name of its group. The lines come unsorted; the build sorts them.

# Each entry's options come first on its line: PREFIX, &"SPELLING"[N], ID,
# KIND, GROUP, ALIAS, ALIAS_ARGS, FLAGS, PARAM.
/^PREFIX\(prefix_[0-9]+, \{/ {
  name = $1
  sub(/^PREFIX\(/, "", name); sub(/,$/, "", name)
  list = ""
  rest = $0
  while (match(rest, /"[^"]*"/)) {
    list = list (list == "" ? "" : " ") substr(rest, RSTART + 1, RLENGTH - 2)
    rest = substr(rest, RSTART + RLENGTH)
  }
  prefixes[name] = list
  next
}

/^(OPTION|[A-Z_]+_WITH_MARSHALLING)\(prefix_[0-9]+, &"/ {
  line = $0
  sub(/^[A-Z_]+\(/, "", line)
  prefix = line; sub(/,.*/, "", prefix)
  if (!match(line, /&"[^"]*"\[[0-9]+\]/))
    next
  quoted = substr(line, RSTART + 2, RLENGTH - 2)
  spelling = quoted; sub(/"\[[0-9]+\]$/, "", spelling)
  skip = quoted; sub(/^.*"\[/, "", skip); sub(/\]$/, "", skip)
  bare = substr(spelling, skip + 1)
  line = substr(line, RSTART + RLENGTH + 2)
  # ID, KIND, GROUP, ALIAS
  n = split(line, field, ", ")
  id = field[1]; kind = field[2]; group = field[3]; alias = field[4]
  # ALIAS_ARGS is null or a quoted text that may hold ", ".
  line = substr(line, length(id) + length(kind) + length(group) + length(alias) + 9)
  if (line ~ /^nullptr, /)
    line = substr(line, 10)
  else if (match(line, /^"[^"]*", /))
    line = substr(line, RLENGTH + 1)
  flags = line; sub(/,.*/, "", flags)
  param = line; sub(/^[^,]*, /, "", param); sub(/,.*/, "", param)

  # Options of clang's own front end, of Flang alone, or of clang-cl alone
  # are no words of the driver's.
  if (flags ~ /NoDriverOption|FlangOnlyOption/)
    next
  if (flags ~ /CLOption/ && flags !~ /CoreOption/)
    next
  if (kind == "Group" || kind == "Input" || kind == "Unknown")
    next
  values = 0
  if (kind == "Separate" || kind == "JoinedOrSeparate" || kind == "JoinedAndSeparate")
    values = 1
  else if (kind == "MultiArg")
    values = param
  if (alias != "INVALID")
    id = alias
  split(prefixes[prefix], spelled, " ")
  for (p in spelled)
    printf "{\"%s%s\", option_kind::%s, %d, \"%s\", \"%s\"},\n", spelled[p], bare, kind, values, id, group
}
