# The agent's log (application.log) as the main job tells the session's story
# (scripts/run.sh): the lines that say what happens, in words, marked [agent]; the rest is
# developer detail and stays in the file. Each line of the file is
# "<process> (<pid>)\t<seconds>\t<date> at <time> <zone>: [<level>: ]<message>".
#
#   awk -v networks="<digest>=<name>;…" -f story-lines.awk
#
# `networks` names the digests under which the agent logs the networks it sees.

BEGIN {
  count = split(networks, pairs, ";")
  for (i = 1; i <= count; i++) {
    split(pairs[i], pair, "=")
    if (pair[1] != "") network_name[pair[1]] = pair[2]
  }
  # The VPN manager's status as the agent logs it.
  split("profile not installed yet;disconnected;connecting;connected;connecting;disconnecting", status_name, ";")
}

function say(text) {
  printf "%s\n", "[agent] " time " " text
  fflush()
}

function reason(code) {
  code += 0
  if (code >= 128 && int(code / 128) % 2 == 1) return "asked by the user"
  if (code == 1) return "the agent is quitting"
  return "reason " code
}

function names(list,    count, digests, i, text, name) {
  if (list == "") return "none"
  count = split(list, digests, ",")
  text = ""
  for (i = 1; i <= count; i++) {
    name = (digests[i] in network_name) ? network_name[digests[i]] : "an unknown network"
    text = text (i > 1 ? ", " : "") name
  }
  return text
}

{
  line = $0
  sub(/^[^\t]*\t[^\t]*\t/, "", line)
  time = ""
  if (match(line, / at [0-9]+:[0-9]+:[0-9]+ [AP]M /)) time = substr(line, RSTART + 4, RLENGTH - 5)
  sub(/^[^:]*:[0-9][0-9]:[0-9][0-9] [AP]M [^:]*: /, "", line)
  message = line
}

message == "=== Starting ===" { say("starting"); next }
message ~ /^Running version / { say(substr(message, 9)); next }
message ~ /^Connecting +\([0-9]+\)$/ {
  match(message, /[0-9]+/)
  say("connecting (" reason(substr(message, RSTART, RLENGTH)) ")")
  next
}
message ~ /^Disconnecting +\([0-9]+\)$/ {
  match(message, /[0-9]+/)
  say("disconnecting (" reason(substr(message, RSTART, RLENGTH)) ")")
  next
}
message ~ /^Info: Profile installation succeeded$/ {
  say("the VPN profile is installed, through the daemon")
  next
}
message ~ /^Info: System configuration asked to connect$/ { say("the system connects the VPN"); next }
message ~ /^Info: Network connection state changed, / {
  value = message
  sub(/.*newValue: /, "", value)
  value += 0
  # From "not installed yet" to "disconnected" the profile became ready while connecting:
  # the line of its installation told it.
  if (value != last_status && (value in status_name) && !(value == 2 && last_status == 1)) {
    say("VPN " status_name[value])
  }
  last_status = value
  next
}
message ~ /^Info: Connection rules - networks changed: / {
  list = message
  sub(/^[^']*'/, "", list)
  sub(/'.*$/, "", list)
  if (list != last_networks) say("networks now: " names(list))
  last_networks = list
  next
}
message ~ /^Info: Wi-Fi tracker - connected to unsecured Wi-Fis:/ {
  list = message
  sub(/^[^[]*\[/, "", list)
  sub(/\].*$/, "", list)
  gsub(/"/, "", list)
  if (list != "") say("unsecured Wi-Fi: " list)
  next
}
message ~ /^Info: Main app launched to load YPM content$/ {
  say("starts the main application to show in-product messages")
  next
}
message ~ /^Info: Kill ?[Ss]witch/ { say(substr(message, 7)); next }
message ~ /^(Error|Severe): / { say(message); next }
