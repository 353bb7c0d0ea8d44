# Writes the Debian changelog of the packages from NEWS.md: an entry for each
# version there ("## 0.2.0 (2026-12-24)", the newest first), with its
# paragraphs and list items as the entry's items, the Markdown marks left
# out and the lines wrapped at 78 columns. A heading that names no version
# ("## Not yet released") is work no release has yet: it is left out.
#
#   awk -v source=txfilter -v revision=1 -v maintainer='NAME <ADDRESS>' \
#     -f packaging/debian/changelog.awk NEWS.md

function fail(message) {
  print "NEWS.md:" NR ": " message > "/dev/stderr"
  failed = 1
  exit 1
}

# The text without its Markdown: bold, code and links ([text](address)).
function plain(s,    text) {
  gsub(/\*\*|`/, "", s)
  while (match(s, /\[[^]]*\]\([^)]*\)/)) {
    text = substr(s, RSTART + 1)
    text = substr(text, 1, index(text, "]") - 1)
    s = substr(s, 1, RSTART - 1) text substr(s, RSTART + RLENGTH)
  }
  return s
}

# The words of text in lines of at most 78 columns, the first starting with
# first, the others with rest.
function wrap(text, first, rest,    n, words, i, line, out, started) {
  n = split(text, words, / +/)
  line = first
  out = ""
  started = 0
  for (i = 1; i <= n; i++) {
    if (words[i] == "") continue
    if (!started) {
      line = line words[i]
      started = 1
    } else if (length(line) + 1 + length(words[i]) > 78) {
      out = out line "\n"
      line = rest words[i]
    } else {
      line = line " " words[i]
    }
  }
  return out line
}

function flush() {
  if (item != "") print wrap(plain(item), first, rest)
  item = ""
}

function close_entry() {
  flush()
  if (version != "") {
    print ""
    print " -- " maintainer "  " date
  }
  version = ""
}

function start(text, in_section) {
  flush()
  item = text
  first = in_section ? "    - " : "  * "
  rest = in_section ? "      " : "    "
}

/^## / {
  close_entry()
  if ($2 !~ /^[0-9]/) next
  if (!match($0, /^## [0-9][0-9.]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/))
    fail("a version's heading is \"## VERSION (YYYY-MM-DD)\", not \"" $0 "\"")
  version = $2
  day = substr($3, 2, 10)
  date = ""
  command = "LC_ALL=C date -u -R -d " day
  command | getline date
  close(command)
  if (date == "") fail("no such day: " day)
  if (entries++) print ""
  print source " (" version "-" revision ") unstable; urgency=medium"
  print ""
  section = 0
  next
}
version == "" { next }
/^[ \t]*$/ { flush(); section = 0; next }
/^\*\*/ {
  start($0 ":", 0)
  flush()
  section = 1
  next
}
/^- / { start(substr($0, 3), section); next }
{
  sub(/^ +/, "")
  if (item == "") start($0, 0)
  else item = item " " $0
}
END {
  if (failed) exit 1
  close_entry()
  if (!entries) fail("no version (\"## VERSION (YYYY-MM-DD)\")")
}
