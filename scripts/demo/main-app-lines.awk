# The main application's double's lines as the main job shows them (scripts/run.sh): the
# session's steps and explanations as they stand, the callbacks and replies that carry
# the VPN's status and addresses in words, the rest as the double prints them.
#
#   awk -v label="main app" -f main-app-lines.awk
#
# Lines of an instance in background mode start with "(background) " and are marked
# [main app, background]; the others get `label`.

function show(text) {
  printf "%s\n", "[" mark "] " text
  fflush()
}

# The text of `key = "text"` or `key = text;` inside a description.
function field(text, key,    value) {
  if (!match(text, key " = (\"[^\"]*\"|[^;}]*)")) return ""
  value = substr(text, RSTART + length(key) + 3, RLENGTH - length(key) - 3)
  gsub(/"/, "", value)
  return value
}

function place(text,    city, country) {
  city = field(text, "cityName")
  country = field(text, "countryName")
  if (city == "" && country == "") return ""
  return " — " city (city != "" && country != "" ? ", " : "") country
}

# One side of the addresses answer: "<ip> (<city>, <country>)".
function address(text,    ip, city, country) {
  ip = field(text, "ip")
  city = text
  sub(/.*city = \{name = /, "", city)
  sub(/\}.*/, "", city)
  gsub(/"/, "", city)
  country = text
  sub(/.*country = \{[^}]*name = /, "", country)
  sub(/[;}].*/, "", country)
  gsub(/"/, "", country)
  return ip " (" city ", " country ")"
}

{
  mark = label
  line = $0
  if (sub(/^\(background\) /, "", line)) mark = "main app, background"
}

line == "connected" || line == "callback processInfoArguments" { next }
line ~ /^callback (vpnGlobalStatusChanged|userSettingChanged) / || line ~ /^reply vpnGlobalStatus: / {
  status = field(line, "vpnStatus")
  if (line ~ /^callback userSettingChanged/) {
    sub(/^callback userSettingChanged /, "", line)
    show("setting changed: " line)
  } else {
    show("VPN status: " status place(line) (field(line, "killSwitchActive") == "1" ? " (kill switch active)" : ""))
  }
  next
}
line ~ /^reply ipInfo: / {
  current = line
  sub(/.*current = /, "", current)
  sub(/; original = .*/, "", current)
  original = line
  sub(/.*original = /, "", original)
  show("the traffic leaves from " address(current) "; the machine's own address is " address(original))
  next
}
line ~ /^reply setKillSwitch:allowAccessToLocalNetworks:completion: / {
  show(line ~ /\(\(null\)\)$/ ? "kill switch set" : "kill switch not set: " line)
  next
}
line == "reply prepareForTerminate: ()" { show("the agent is ready to quit"); next }
line == "callback removeAllDeliveredNotifications" {
  show("removes every notification shown before")
  next
}
# The agent asks this before each notification it shows: told once.
line ~ /^callback removeOldNotificationsWithIdentifier / {
  if (!told_removes++) show("removes the notifications shown before (the agent asks so before each one it shows)")
  next
}
line ~ /^callback transition[A-Z]/ {
  state = line
  sub(/^callback transition/, "", state)
  show("the agent says: " tolower(state))
  next
}
# Each instance says when it ends, so that no instance's lines seem to follow its end;
# why a background instance ends is told once.
line == "ended" {
  if (mark == "main app") show("the agent closed its link to the main application")
  else if (mark == "main app, background" && !told_background_end++) show("ended (an instance in background mode ends once it has shown what it was started for)")
  else show("ended")
  next
}
{ show(line) }
