# The agent's terminal output as the main job shows it (scripts/run.sh).
#
# The agent writes its menu bar as a picture on every change: "Menu bar:", the status
# item ("item: image=… alternate=… tip="…" id=…") and its menu, one item a line indented
# by depth, ending with the Quit item. The first picture is shown whole; after that only
# what changed: the icon, items whose title changed (the status line among them), and
# items that turned on or off or were hidden or shown.
#
# Its other lines are its log of the information level: developer detail that stays in
# its application.log, so they are left out here; the story comes from that log
# (story-lines.awk).

function flush_picture(    i, changes) {
  if (count == 0) return
  if (!shown) {
    for (i = 1; i <= count; i++) printf "%s\n", "[menu bar] " describe_whole(picture[i])
    shown = 1
  } else if (count == previous_count) {
    turned_on = turned_off = ""
    for (i = 1; i <= count; i++) {
      if (picture[i] != previous[i]) changes += describe_change(previous[i], picture[i])
    }
    if (turned_on != "") printf "%s\n", "[menu bar] turned on: " turned_on
    if (turned_off != "") printf "%s\n", "[menu bar] turned off: " turned_off
  } else {
    for (i = 1; i <= count; i++) {
      if (!(picture[i] in previous_set)) {
        printf "%s\n", "[menu bar] new: " describe_whole(picture[i])
        changes++
      }
    }
  }
  delete previous
  delete previous_set
  for (i = 1; i <= count; i++) {
    previous[i] = picture[i]
    previous_set[picture[i]] = 1
  }
  previous_count = count
  count = 0
  fflush()
}

# The icon as the user sees it; the menu bar names its picture. It is lit while connected,
# blinks while connecting (a new picture shows it lit) and is dimmed otherwise.
function icon(line,    image, tip) {
  image = line
  sub(/^item: image=/, "", image)
  sub(/ .*/, "", image)
  sub(/_hl$/, "", image)
  if (image == "status_icon") image = "lit"
  else if (image == "status_icon_dis") image = "dimmed"
  else if (image == "status_icon_dis_exl") image = "dimmed, marked: the kill switch blocks the traffic"
  tip = ""
  if (match(line, /tip="[^"]*"/)) tip = substr(line, RSTART + 5, RLENGTH - 6)
  return "icon: " image (tip == "" ? "" : " (tip \"" tip "\")")
}

# A menu item's title, without its action, key and state marks.
function title(line,    text) {
  text = line
  sub(/^ +/, "", text)
  sub(/ \[[^]]*\].*$/, "", text)
  sub(/ key=.*$/, "", text)
  sub(/ \((disabled|hidden)\).*$/, "", text)
  return text
}

function depth(line) {
  match(line, /^ */)
  return RLENGTH
}

function describe_whole(line,    text) {
  if (line ~ /^item: /) return icon(line)
  text = line
  sub(/ \[[^]]*\]/, "", text)
  sub(/ key=[^ ]*/, "", text)
  return text
}

function describe_change(before, after,    name) {
  if (after ~ /^item: /) {
    printf "%s\n", "[menu bar] " icon(after)
    return 1
  }
  name = title(after)
  if (name == "----") return 0
  if (title(before) != name || depth(before) != depth(after)) {
    printf "%s\n", "[menu bar] " name (after ~ /\(hidden\)/ ? " (hidden)" : "")
    return 1
  }
  if ((before ~ /\(disabled\)/) != (after ~ /\(disabled\)/)) {
    if (after ~ /\(disabled\)/) {
      turned_off = turned_off (turned_off == "" ? "" : ", ") name
    } else {
      turned_on = turned_on (turned_on == "" ? "" : ", ") name
    }
  } else if ((before ~ /\(hidden\)/) != (after ~ /\(hidden\)/)) {
    printf "%s\n", "[menu bar] " name ": " (after ~ /\(hidden\)/ ? "hidden" : "shown")
  } else if (describe_whole(before) != describe_whole(after)) {
    printf "%s\n", "[menu bar] " name
  } else {
    # Only the item's action or key changed: nothing the user sees.
    return 0
  }
  return 1
}

# A log line written by another thread may have got the picture's start glued to its end,
# and its own line end after the picture: an empty line.
/Menu bar:$/ {
  flush_picture()
  in_picture = 1
  next
}

/^$/ { next }

in_picture && (/^item: / || /^  /) {
  picture[++count] = $0
  # The Quit item closes the menu: the picture is complete.
  if (depth($0) == 2 && $0 ~ /\[quit:\]/) {
    flush_picture()
    in_picture = 0
  }
  next
}

{
  if (in_picture) {
    flush_picture()
    in_picture = 0
  }
  # Log lines of the information level: developer detail, kept in application.log.
  if ($0 ~ /^[A-Z][a-z]+ [0-9]+, [0-9]+ at [0-9:]+ [AP]M [A-Z+0-9-]+: /) next
  printf "%s\n", "[agent] " $0
  fflush()
}

END { flush_picture() }
