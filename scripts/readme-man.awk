# Turns the "## Command line" section of README.md into the man page zentakchatky(8).
# Markdown used there: paragraphs, "- " list items (continued by indented lines), code
# blocks indented by four blanks and `code` spans; nothing else is needed.
#
#   awk -v version=2.0.0 -v date=2025-01-05 -f scripts/readme-man.awk README.md
function roff(text,    out) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  # `code` becomes bold; <http://...> links lose their brackets.
  while (match(text, /`[^`]*`|<https?:[^>]*>/)) {
    if (substr(text, RSTART, 1) == "`")
      out = out substr(text, 1, RSTART - 1) "\\fB" substr(text, RSTART + 1, RLENGTH - 2) "\\fR"
    else
      out = out substr(text, 1, RSTART - 1) substr(text, RSTART + 1, RLENGTH - 2)
    text = substr(text, RSTART + RLENGTH)
  }
  text = out text
  if (text ~ /^[.']/) text = "\\&" text
  return text
}
BEGIN {
  print ".TH ZENTAKCHATKY 8 \"" date "\" \"zentakchatky " version "\" \"System Administration\""
  print ".SH NAME"
  print "zentakchatky \\- web chat server (Zentak Chat Service 2.0)"
  print ".SH SYNOPSIS"
  print ".B zentakchatky"
  print "[\\fB\\-install\\fR | \\fB\\-remove\\fR | \\fB\\-debug\\fR | \\fB\\-check\\fR | \\fB\\-version\\fR | \\fB\\-help\\fR]"
  print ".SH DESCRIPTION"
}
/^## / { inside = ($0 == "## Command line"); next }
!inside { next }
/^    / {
  if (!code) { print ".PP"; print ".nf"; code = 1 }
  print roff(substr($0, 5))
  next
}
code { print ".fi"; code = 0 }
/^$/ { item = 0; para = 0; next }
/^- / { print ".IP \\(bu 2"; print roff(substr($0, 3)); item = 1; next }
/^  / && item { sub(/^ +/, ""); print roff($0); next }
{ if (!para) print ".PP"; para = 1; print roff($0) }
END {
  if (code) print ".fi"
  print ".SH FILES"
  print ".TP"
  print ".I /etc/zentakchat/zentakchatn2.ini"
  print "The settings, read at every start (the service's working directory holds a link to it)."
  print ".TP"
  print ".I /usr/share/zentakchat/site"
  print "The sample site in GB2312; its \\fBlog\\fR folder leads to /var/lib/zentakchat/log."
  print ".TP"
  print ".I /var/lib/zentakchat"
  print "The service's working directory: managerlist.txt, room4homepage.txt, accounts, memos, chat logs."
  print ".SH SEE ALSO"
  print ".BR systemctl (1),"
  print ".BR nginx (8)"
}
