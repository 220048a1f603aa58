# test-hooks: the late-answer probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# Answers that arrive 10 to 20 s after their call, while events are broadcast,
# round after round: each reaches its page and the launcher keeps running.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script late_answer_probe.js)"
wait_for_page_result "late-listening true" "$START_LIMIT"
# Fails with the launcher's end status once it has ended.
fail_if_ended() {
  launcher_running && return 0
  wait "$launcher_pid" 2>/dev/null
  fail "the launcher ended $1 (status $?)"
}
round_over() { has_page_result "late-round-$1 " || ! launcher_running; }
expected=('["r0c0","r0c1","r0c2"]' '["r1c0","r1c1"]' '["r2c0","r2c1","r2c2"]' '["r3c0","r3c1"]')
for r in 0 1 2 3; do
  wait_until 40 round_over "$r" || true
  fail_if_ended "during round $r"
  wait_for_page_result "late-round-$r ${expected[$r]}" 30
  wait_for_page_result "late-heard-$r true" 30
done
wait_for_page_result "late-done 4" 30
sleep 12  # past the engine's idle release once more
fail_if_ended "after the last answer"
