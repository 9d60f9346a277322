# Reading sACN out of a capture, for the shell tests (sourced).
# E1.31 has no port of its own in the dissector's table, so by port alone a
# packet from an ephemeral port that the table gives another protocol
# (34962, 44818, ...) is taken for that one: its heuristic goes first.

# tshark -r FILE ARGS..., with sACN decoded from every port.
read_sacn() {
  local file=$1
  shift
  tshark -r "$file" -o acn.dmx_enable:TRUE --enable-heuristic acn -o udp.try_heuristic_first:TRUE "$@"
}

# The first slot's levels in FILE's packets of priority 100, one of each.
sacn_levels() {
  read_sacn "$1" -Y 'acn.dmx.priority == 100' -T fields -e udp.payload 2>/dev/null |
    while read -r payload; do echo $((16#${payload:252:2})); done | sort -u
}
