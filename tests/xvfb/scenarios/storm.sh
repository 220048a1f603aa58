# test-hooks: the storm probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# Rounds of many page calls at once, answered with varied texts, then a quiet
# spell past the engine's release of its idle script context and one more
# round: every answer is the right one and the launcher outlives them all.
# Answers once made as script values of the shell's own left freed strings in
# the engine's atom table, and the launcher died within a few rounds or at
# that release.
texts=$XDG_DATA_HOME/texts
mkdir -p "$texts" "$XDG_DATA_HOME/Orvanth 8.4"
printf 'ok\n' > "$texts/short.txt"
head -c 20000 /dev/zero | tr '\0' 'x' > "$texts/long.txt"
for _ in $(seq 200); do printf 'Orvanth ключ 日本語 é '; done > "$texts/unicode.txt"
printf '{"id":1,"ok":true,"value":"path","exists":false,"name":"version","error":null}\n' > "$texts/props.txt"
: > "$texts/empty.txt"

start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script storm_probe.js)"
# Ends as soon as the program does: a crash fails at once.
storm_started() { has_page_result "storm-round-0 " || ! launcher_running; }
storm_over() { has_page_result "storm-done " || ! launcher_running; }
wait_until "$START_LIMIT" storm_started || fail "the first round never ended"
wait_until 180 storm_over || fail "the rounds never ended"
if ! launcher_running; then
  rounds=$(page_results | grep -c '^storm-round-')
  wait "$launcher_pid" 2>/dev/null
  fail "the launcher ended after $rounds rounds (status $?)"
fi
for n in $(seq 0 12); do
  wrong=$(result_value "storm-round-$n")
  [[ $wrong == 0 ]] || fail "round $n: ${wrong:-no} wrong answers"
done
