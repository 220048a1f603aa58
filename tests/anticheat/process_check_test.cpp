// The process check and the module checks over scripted process tables.
#include <gtest/gtest.h>

#include <cmath>

#include "anticheat/module_checks.h"
#include "anticheat/monitor_thread.h"
#include "anticheat/process_check.h"
#include "fakes.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/sandbox.h"

namespace hml::anticheat {
namespace {

using testing::FakeWorld;
using testing::proc;
using testing::ProcessEntry;

// Configuration built from the compiled-in fallback lists, with the blocklist first passed through
// split_exe_patterns as build_config expects. It is the default of run(), so a test that changes
// nothing is judged with the built-in whitelist in force.
AntiCheatConfig builtin_config() {
  BlocklistSplit split = split_exe_patterns(List(FALLBACK_BLOCKLIST.begin(), FALLBACK_BLOCKLIST.end()));
  return build_config("/nowhere", split, List(FALLBACK_WHITELIST.begin(), FALLBACK_WHITELIST.end()),
                      List(FALLBACK_CHECKLIST.begin(), FALLBACK_CHECKLIST.end()));
}

// What one check left behind: parsed log lines, cheat-detected events, recorded violations and
// tool calls. The values are copied out because the fake world, app and monitor they come from end
// with run().
struct Outcome {
  std::vector<testing::LogLine> log;
  std::vector<testing::RecordedEvent> detected;
  std::vector<Violation> violations;
  std::vector<testing::ToolCall> tools;

  bool logged(std::string_view level, std::string_view text) const { return testing::has_line(log, level, text); }
};

// Selects the entry point that run() drives. Process, Dll and Deep call one check directly, while
// Cycle goes through run_cycle_checks and so shows how the checks combine.
enum class Check { Process, Dll, Deep, Cycle };

// Runs one check over a scripted process table and gathers its effects. Each call builds a new
// world, monitor and app, so violations and kills from one table row cannot leak into the next.
// Leaving server_patterns empty makes the process check fall back to the blocklist in the config;
// modules maps a pid to the module paths it reports.
Outcome run(Check check, std::vector<ProcessEntry> rows, AntiCheatConfig config = builtin_config(),
            List server_patterns = {}, std::map<std::uint32_t, List> modules = {}) {
  FakeWorld world;
  world.table->rows = std::move(rows);
  world.table->modules = std::move(modules);
  MonitorEnv env = world.env();
  AntiCheat monitor = testing::monitor_with(world, std::move(config), std::move(server_patterns));
  auto app = testing::FakeApp::create();
  // Capture starts after the monitor is built, so anything printed during setup stays out of the
  // log. A test can therefore claim that a check logged nothing at all.
  testing::StdoutCapture capture;
  auto& table = *monitor.process_table->value;
  // The process check receives a ready list from processes(), so the table has to take in the
  // scripted rows before that list is read. The other checks receive the table itself.
  table.refresh();
  switch (check) {
    case Check::Process:
      check_blacklisted_processes(monitor, table.processes(), *app, env);
      break;
    case Check::Dll:
      check_dll_injection(monitor, table, *app, env);
      break;
    case Check::Deep:
      check_deep_injection_threats(monitor, table, *app, env);
      break;
    case Check::Cycle:
      run_cycle_checks(monitor, table, *app, env);
      break;
  }
  Outcome o;
  o.log = testing::parse_log_lines(capture.text());
  o.detected = app->events_named("cheat-detected");
  o.violations = get_status(monitor).violations;
  o.tools = world.tools->calls;
  return o;
}

// Replaces the whole whitelist and leaves the built-in blocklist and checklist as they are.
// Passing {} exempts nobody, which lets names such as cheatengine.exe reach the later stages.
AntiCheatConfig with_whitelist(List whitelist) {
  AntiCheatConfig c = builtin_config();
  c.whitelist = std::move(whitelist);
  return c;
}

// One row of the matching table: a single process, the lists it is judged by, and the finding
// expected from it.
struct MatchCase {
  const char* title;
  ProcessEntry process;
  AntiCheatConfig config;
  // An empty list here selects the fallback blocklist. Rows aimed at the checklist or at the
  // memory, CPU and command line signs pass {"zzz.exe"} instead, so that no fallback pattern
  // catches the process first.
  List server_patterns;
  const char* kind;     // the cheat-detected type, "" for none
  const char* pattern;  // the payload's pattern when the kind has one
};

// Walks the process check's order of decisions: whitelist, blocklist, checklist, then the signs
// (memory, CPU, command line). For user programs a blocklist match is containment in either
// direction, ignoring case and a trailing .exe. System programs need an equal name and skip the
// signs.
TEST(ProcessCheck, MatchingTable) {
  // Over both limits, with 9000000000 bytes against 8000000000 and 100% CPU against 95, so the
  // system flag alone keeps it from being reported.
  ProcessEntry system_hog = proc(7, "Xorg", {"/usr/lib/xorg/Xorg"}, 9000000000ULL, 100);
  system_hog.system_program = true;
  // Judged against {"cheat", "CHEATENGINE.exe"}. The first pattern is merely contained in the
  // name, so it is passed over; the second is equal once case is ignored, and it is the one
  // reported.
  ProcessEntry system_named = proc(8, "CheatEngine.exe", {"/usr/bin/CheatEngine.exe"});
  system_named.system_program = true;
  // Holds "cheatengine" but continues after it. That would be a match for a user program and is
  // none for a system program.
  ProcessEntry system_longer = proc(13, "cheatengine-x86_64", {"/usr/bin/cheatengine-x86_64"});
  system_longer.system_program = true;
  ProcessEntry system_scanner = proc(14, "scanmem", {"/usr/bin/scanmem"});
  system_scanner.system_program = true;
  // The entry "ScanMem.exe" must find the system program "scanmem", so the equality test for
  // system programs disregards both case and the .exe ending on the checklist too.
  AntiCheatConfig checklist_scanner = with_whitelist({});
  checklist_scanner.checklist = {"ScanMem.exe"};
  // "sh" occurs inside "processhacker". With the system flag that is no match; the later row with
  // pid 10 gives the same name and pattern without the flag and expects a finding.
  ProcessEntry system_shell = proc(9, "sh", {"/bin/sh", "-c", "true"});
  system_shell.system_program = true;
  ProcessEntry system_manager = proc(12, "systemd", {"/usr/lib/systemd/systemd", "--user"});
  system_manager.system_program = true;
  // The entry "system" is contained in "systemd" but not equal to it, so a system program of that
  // name passes.
  AntiCheatConfig checklist_system = with_whitelist({});
  checklist_system.checklist = {"system"};
  // For user programs a checklist entry keeps its .exe while the process name loses it. "tool" is
  // contained in "tool.exe" and matches; "mytools" neither contains "tool.exe" nor is contained in
  // it, so it passes.
  AntiCheatConfig checklist_exe = with_whitelist({});
  checklist_exe.checklist = {"tool.exe"};
  // Limits are strict: 8000000000 bytes and 95.0% pass, 8000000001 and 95.5% are reported, and a
  // NaN CPU value passes because it compares false. Command line words count in element 0 alone.
  // The "a.exe" row depends on the order of the fallback blocklist, since it expects notepad.exe
  // to be the first pattern containing "a"; reordering that list can change its result.
  const MatchCase cases[] = {
      {"whitelisted notepad never meets the blocklist", proc(1, "notepad.exe"), builtin_config(), {}, "", ""},
      {"an empty whitelist entry exempts everyone", proc(1, "cheatengine.exe"), with_whitelist({""}), {}, "", ""},
      {"an entry of just .exe exempts everyone", proc(1, "cheatengine.exe"), with_whitelist({".exe"}), {}, "", ""},
      {"a whitelist entry containing the base name", proc(1, "pad.exe"), with_whitelist({"notepad++.exe"}), {}, "", ""},
      {"whitelist before blocklist", proc(1, "cheatengine.exe"), with_whitelist({"cheat"}), {}, "", ""},
      {"a short name meets the first pattern containing it",
       proc(1, "a.exe"),
       with_whitelist({}),
       {},
       "blacklisted_process",
       "notepad.exe"},
      {"the pattern contains the base name",
       proc(1, "am.exe"),
       with_whitelist({}),
       {"ams.exe"},
       "blacklisted_process",
       "ams.exe"},
      {"capitals in pattern and name",
       proc(1, "CheatEngine-X86_64-sse4-avx2.EXE"),
       with_whitelist({}),
       {"zzz.exe", "cheatengine-x86_64-SSE4-AVX2.exe"},
       "blacklisted_process",
       "cheatengine-x86_64-SSE4-AVX2.exe"},
      {"game words are never judged", proc(1, "gameserver-cheat.exe"), with_whitelist({}), {}, "", ""},
      {"checklist entries keep .exe: equal stem",
       proc(1, "tool.exe"),
       checklist_exe,
       {"zzz.exe"},
       "checklist_process",
       "tool.exe"},
      {"checklist entries keep .exe: longer stem", proc(1, "mytools.exe"), checklist_exe, {"zzz.exe"}, "", ""},
      {"memory at the threshold", proc(1, "big.exe", {}, 8000000000ULL), with_whitelist({}), {"zzz.exe"}, "", ""},
      {"memory above the threshold",
       proc(1, "big.exe", {}, 8000000001ULL),
       with_whitelist({}),
       {"zzz.exe"},
       "suspicious_process",
       ""},
      {"cpu at the threshold", proc(1, "busy.exe", {}, 0, 95.0F), with_whitelist({}), {"zzz.exe"}, "", ""},
      {"cpu not a number", proc(1, "busy.exe", {}, 0, std::nanf("")), with_whitelist({}), {"zzz.exe"}, "", ""},
      {"cpu above the threshold",
       proc(1, "busy.exe", {}, 0, 95.5F),
       with_whitelist({}),
       {"zzz.exe"},
       "suspicious_process",
       ""},
      {"a word in element 0",
       proc(1, "tool", {"/home/p/DebugTool", "x"}),
       with_whitelist({}),
       {"zzz.exe"},
       "suspicious_process",
       ""},
      {"a word past element 0", proc(1, "tool", {"/home/p/tool", "--debug"}), with_whitelist({}), {"zzz.exe"}, "", ""},
      {"system programs skip the signs", system_hog, with_whitelist({}), {"zzz.exe"}, "", ""},
      {"a system program named exactly by the blocklist",
       system_named,
       with_whitelist({}),
       {"cheat", "CHEATENGINE.exe"},
       "blacklisted_process",
       "CHEATENGINE.exe"},
      {"a system program's name holding a pattern", system_longer, with_whitelist({}), {"cheatengine.exe"}, "", ""},
      {"a system program named exactly by the checklist",
       system_scanner,
       checklist_scanner,
       {"zzz.exe"},
       "checklist_process",
       "ScanMem.exe"},
      {"a system program's short name inside a pattern",
       system_shell,
       with_whitelist({}),
       {"processhacker.exe"},
       "",
       ""},
      {"a system program named by the checklist", system_manager, checklist_system, {"zzz.exe"}, "", ""},
      {"a user program's short name inside a pattern",
       proc(10, "sh", {"/home/p/sh"}),
       with_whitelist({}),
       {"processhacker.exe"},
       "blacklisted_process",
       "processhacker.exe"},
      {"a Wine program under its Windows name",
       proc(11, "cheatengine.exe", {"C:\\Tools\\cheatengine.exe"}),
       with_whitelist({}),
       {"cheatengine.exe"},
       "blacklisted_process",
       "cheatengine.exe"},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.title);
    Outcome o = run(Check::Process, {c.process}, c.config, c.server_patterns);
    if (std::string(c.kind).empty()) {
      // Indexing detected[0] in the message is sound because the streamed part is evaluated just
      // when the expectation fails, which means the list has an element.
      EXPECT_TRUE(o.detected.empty()) << o.detected[0].payload.dump();
      EXPECT_TRUE(o.tools.empty());
      // System programs that are passed by must not add a DEBUG line either, so the log stays
      // quiet about them.
      if (c.process.system_program) {
        EXPECT_TRUE(testing::texts_at(o.log, "DEBUG").empty()) << "passed by without a line of its own";
      }
      continue;
    }
    // A fatal assertion, because the lines below index the first event. When it fails it leaves
    // the whole test, so the remaining rows do not run.
    ASSERT_EQ(o.detected.size(), 1U);
    EXPECT_EQ(o.detected[0].payload["type"], c.kind);
    // A suspicious_process payload has no pattern key, so the pattern is compared just for the
    // kinds that carry one.
    if (o.detected[0].payload.contains("pattern")) {
      EXPECT_EQ(o.detected[0].payload["pattern"], c.pattern);
    }
    EXPECT_EQ(o.violations.size(), 1U);
    ASSERT_FALSE(o.tools.empty());
    // The first tool call must be a plain kill with the pid and no signal option. Later calls are
    // not examined here.
    EXPECT_EQ(o.tools[0], (testing::ToolCall{"kill", {std::to_string(c.process.pid)}}));
  }
}

// Follows one blocklist hit through its effects. Lines about matching show the lower-cased name,
// whereas the event, the violation and the termination line keep "CheatEngine.exe" as the process
// table gave it.
TEST(ProcessCheck, ABlacklistedProcessGivesItsLinesEventViolationAndEnd) {
  Outcome o =
      run(Check::Process, {proc(42, "CheatEngine.exe")}, with_whitelist({}), {"artmoney.exe", "cheatengine.exe"});
  EXPECT_TRUE(o.logged("INFO", "Using server blocklist with 2 patterns"));
  EXPECT_TRUE(
      o.logged("INFO", "Found potentially relevant process: cheatengine.exe (PID: 42) - process_base: 'cheatengine'"));
  // artmoney.exe stands first in the server list so that a rejected comparison is logged before
  // the match. Both sides are shown with .exe removed, the form in which they are compared.
  EXPECT_TRUE(o.logged("INFO",
                       "BLACKLIST CHECK: process_base='cheatengine' vs pattern_base='artmoney' (from "
                       "pattern='artmoney.exe') - matches: false"));
  EXPECT_TRUE(o.logged("WARNING", "Process 'cheatengine' matched blacklist pattern 'cheatengine'"));
  EXPECT_TRUE(
      o.logged("WARNING", "Found BLACKLISTED process: cheatengine.exe (PID: 42) - matched pattern: cheatengine.exe"));
  EXPECT_TRUE(o.logged("WARNING",
                       "Anti-Cheat Violation: Blacklisted Process - Found blacklisted process: CheatEngine.exe (PID: "
                       "42) - matched pattern: cheatengine.exe"));
  ASSERT_EQ(o.detected.size(), 1U);
  // Comparing the serialised text pins the order of the keys as well as their values, so
  // reordering the payload's fields breaks this test.
  EXPECT_EQ(o.detected[0].payload.dump(),
            R"j({"type":"blacklisted_process","name":"CheatEngine.exe","pid":42,"pattern":"cheatengine.exe",)j"
            R"j("message":"Blacklisted cheat tool detected: CheatEngine.exe (pattern: cheatengine.exe)"})j");
  ASSERT_EQ(o.violations.size(), 1U);
  // The timestamp can be a constant because the monitor's time comes from the fake world's
  // environment and not from the system clock.
  EXPECT_EQ(json(o.violations[0]).dump(),
            R"j({"timestamp":1700000000,"violation_type":"Blacklisted Process","details":"Found blacklisted process: )j"
            R"j(CheatEngine.exe (PID: 42) - matched pattern: cheatengine.exe","severity":"Critical"})j");
  EXPECT_TRUE(o.logged("INFO", "Attempting to terminate process CheatEngine.exe (PID: 42)"));
}

TEST(ProcessCheck, SignLinesAndTheEmptyServerList) {
  // No server patterns are passed, so the fallback warning appears, and "big" must match nothing
  // in the fallback list in order to reach the memory sign.
  Outcome memory = run(Check::Process, {proc(5, "Big.exe", {}, 8000000001ULL)}, with_whitelist({}));
  EXPECT_TRUE(memory.logged("WARNING", "Server blocklist is empty, using fallback list"));
  // Megabytes here are millions of bytes with the fraction dropped: 8000000001 is printed as
  // 8000MB although it is over the limit.
  EXPECT_TRUE(memory.logged("DEBUG", "Process big.exe exceeded memory threshold: 8000MB"));
  EXPECT_TRUE(memory.logged("WARNING", "Found suspicious process: big.exe (PID: 5)"));
  ASSERT_EQ(memory.detected.size(), 1U);
  EXPECT_EQ(
      memory.detected[0].payload.dump(),
      R"j({"type":"suspicious_process","name":"Big.exe","pid":5,"message":"Suspicious tool detected: Big.exe"})j");

  Outcome cpu = run(Check::Process, {proc(5, "busy", {}, 0, 100.0F)}, with_whitelist({}), {"zzz.exe"});
  EXPECT_TRUE(cpu.logged("DEBUG", "Process busy exceeded CPU threshold: 100%"));
  Outcome cmd = run(Check::Process, {proc(5, "x", {"C:\\Tools\\Hooker.exe"})}, with_whitelist({}), {"zzz.exe"});
  EXPECT_TRUE(cmd.logged("DEBUG", "Process x has suspicious command line: C:\\Tools\\Hooker.exe"));
  // cpu_text gives the short decimal form of a float. Widening 0.1F to double and printing all its
  // digits would give 0.10000000149..., and a whole value such as 100.0F appears as "100" in the
  // line above.
  EXPECT_EQ(cpu_text(95.5F), "95.5");
  EXPECT_EQ(cpu_text(0.1F), "0.1");
}

// notepad.exe is in the fallback blocklist as well, as the "a.exe" row of the matching table
// shows, so the absence of an event here proves that the whitelist is consulted first.
TEST(ProcessCheck, BuiltInNotepadIsWhitelistedWithItsTwoLines) {
  Outcome o = run(Check::Process, {proc(3, "notepad.exe")});
  EXPECT_TRUE(o.logged("INFO", "Found potentially relevant process: notepad.exe (PID: 3) - process_base: 'notepad'"));
  EXPECT_TRUE(o.logged("DEBUG", "Process 'notepad' whitelisted by pattern 'notepad'"));
  EXPECT_TRUE(o.detected.empty());
}

// Matching uses the lower-cased entry 'tool.exe', but the finding quotes "Tool.EXE" as configured.
// A checklist hit is recorded with severity High, where a blocklist hit is Critical.
TEST(ProcessCheck, ChecklistFindingCarriesTheEntryAsStored) {
  AntiCheatConfig c = with_whitelist({});
  c.checklist = {"Tool.EXE"};
  Outcome o = run(Check::Process, {proc(9, "tool.exe")}, c, {"zzz.exe"});
  EXPECT_TRUE(o.logged("DEBUG", "Process 'tool' matched checklist pattern 'tool.exe'"));
  EXPECT_TRUE(o.logged("WARNING", "Found CHECKLIST process: tool.exe (PID: 9) - matched pattern: Tool.EXE"));
  ASSERT_EQ(o.detected.size(), 1U);
  EXPECT_EQ(o.detected[0].payload["message"], "Suspicious tool detected: tool.exe (pattern: Tool.EXE)");
  EXPECT_EQ(o.violations.at(0).severity, Severity::High);
}

// Makes n processes with pids 101 to 100 + n. The first whitelisted_first of them are named "okay"
// and the rest "prog" plus their index, so numbered(60, 10) begins its unexempted rows with prog11
// at pid 111.
std::vector<ProcessEntry> numbered(std::uint32_t n, std::uint32_t whitelisted_first = 0) {
  std::vector<ProcessEntry> rows;
  for (std::uint32_t i = 1; i <= n; ++i) {
    rows.push_back(proc(100 + i, i <= whitelisted_first ? "okay" : "prog" + std::to_string(i)));
  }
  return rows;
}

// The limit applies to positions in the table, not to processes actually examined. With ten exempt
// rows in front and a limit L, rows 11 to L have their modules listed: L - 10 calls, from pid 111
// to pid 100 + L. This needs a limit above 10 and no larger than the 60 rows.
TEST(ModuleChecks, ProcessLimitsCountSkippedProcesses) {
  AntiCheatConfig c = with_whitelist({"okay"});
  for (Check check : {Check::Dll, Check::Deep}) {
    const std::size_t limit = check == Check::Dll ? kDllCheckLimit : kDeepCheckLimit;
    // The setup of run() is repeated here because the test needs the fake table's record of module
    // calls, which Outcome does not carry.
    FakeWorld world;
    world.table->rows = numbered(60, 10);
    MonitorEnv env = world.env();
    AntiCheat monitor = testing::monitor_with(world, c);
    auto app = testing::FakeApp::create();
    testing::StdoutCapture capture;
    auto& table = *monitor.process_table->value;
    if (check == Check::Dll) {
      check_dll_injection(monitor, table, *app, env);
    } else {
      check_deep_injection_threats(monitor, table, *app, env);
    }
    std::string log = capture.text();
    // Fatal, so that front() and back() below are not called on an empty list when no modules were
    // requested.
    ASSERT_EQ(world.table->module_calls.size(), limit - 10);
    EXPECT_EQ(world.table->module_calls.front(), 111U);
    EXPECT_EQ(world.table->module_calls.back(), 100U + limit);
    auto lines = testing::parse_log_lines(log);
    // No modules are scripted for these pids, so every listing fails. The DLL check reports that
    // at DEBUG, while the deep check must stay silent about it.
    EXPECT_EQ(testing::has_line(lines, "DEBUG",
                                "Could not enumerate modules for prog11: Failed to open process: No such process (os "
                                "error 3)"),
              check == Check::Dll);
  }
}

// Listing modules fails for both processes, yet names containing "system" or "windows" get no line
// about it. The capital in "Windows-thing" shows that case is ignored.
TEST(ModuleChecks, NoDebugLineForSystemOrWindowsNames) {
  Outcome o = run(Check::Dll, {proc(2, "systemhelper"), proc(3, "Windows-thing")}, with_whitelist({}));
  EXPECT_TRUE(o.log.empty());
}

// A module is judged by its lower-cased file name without the directory, and the pattern loses its
// extension: "frida.dll" becomes 'frida', which is found inside 'libfrida-agent.so'. The event
// keeps the process name's capitals but carries the lower-cased module name.
TEST(ModuleChecks, BlacklistedDll) {
  Outcome o = run(Check::Dll, {proc(12, "Game-Helper.exe")}, with_whitelist({}), {},
                  {{12, {"/usr/lib/libc.so.6", "/home/p/.cache/LibFRIDA-agent.so", "/home/p/p8.dll"}}});
  EXPECT_TRUE(
      o.logged("DEBUG", "DLL 'libfrida-agent.so' in process 'game-helper.exe' matched blacklist pattern 'frida'"));
  EXPECT_TRUE(o.logged("WARNING",
                       "Found BLACKLISTED DLL: libfrida-agent.so in process game-helper.exe (PID: 12) - matched "
                       "pattern: frida.dll"));
  ASSERT_EQ(o.detected.size(), 1U);
  EXPECT_EQ(o.detected[0].payload.dump(),
            R"j({"type":"blacklisted_dll","name":"Game-Helper.exe","pid":12,"dll":"libfrida-agent.so",)j"
            R"j("pattern":"frida.dll","message":"Blacklisted DLL detected: libfrida-agent.so in Game-Helper.exe )j"
            R"j((pattern: frida.dll)"})j");
  EXPECT_EQ(o.violations.at(0).violation_type, "Blacklisted DLL Injection");
}

// One row for the deep check. kinds lists the expected events in the order they are raised, and an
// empty debug_line means no line is looked for.
struct DeepCase {
  const char* title;
  // Has to use pid 4, since the test scripts the row's modules under that key.
  ProcessEntry process;
  List modules;
  std::vector<std::string> kinds;
  const char* debug_line;
};

TEST(ModuleChecks, DeepCheckTable) {
  AntiCheatConfig c = with_whitelist({});
  // A one-entry checklist makes the first row decisive: 'libapi-systemd.so.0' holds both "system"
  // and the name word "api", and the expected suspicious_dll shows that the checklist is tried
  // before the name words.
  c.checklist = {"System"};
  // The memory limit is strict and lower than the process check's: 4000000000 bytes passes and
  // 4000000001 is reported. A module finding does not end the work on a process, so the libhook.so
  // row yields a memory finding as well.
  const DeepCase cases[] = {
      {"checklist first",
       proc(4, "p"),
       {"/usr/lib/libapi-systemd.so.0"},
       {"suspicious_dll"},
       "DLL 'libapi-systemd.so.0' in process 'p' matched checklist pattern 'system'"},
      {"a name word",
       proc(4, "p"),
       {"/usr/lib/libwebapi.so"},
       {"unsigned_dll"},
       "DLL 'libwebapi.so' contains suspicious pattern 'api'"},
      {"a location word in a longer word",
       proc(4, "p"),
       {"/home/p/Templates/libx.so"},
       {"unsigned_dll"},
       "DLL 'libx.so' in suspicious location: /home/p/Templates/libx.so"},
      {"a module finding and extreme memory",
       proc(4, "P", {}, 4000000001ULL),
       {"/usr/lib/libhook.so"},
       {"unsigned_dll", "memory_manipulation"},
       "Process 'P' has extreme memory usage: 4000MB"},
      {"memory at the threshold", proc(4, "p", {}, 4000000000ULL), {}, {}, ""},
      {"an argument word in element 0",
       proc(4, "P", {"/opt/run--scan", "a"}),
       {},
       {"memory_manipulation"},
       "Process 'P' has suspicious command line argument: --scan"},
      {"an argument word past element 0", proc(4, "p", {"/opt/run", "--debug"}), {}, {}, ""},
  };
  for (const DeepCase& dc : cases) {
    SCOPED_TRACE(dc.title);
    Outcome o = run(Check::Deep, {dc.process}, c, {}, {{4, dc.modules}});
    std::vector<std::string> kinds;
    for (const auto& e : o.detected) kinds.push_back(e.payload["type"]);
    EXPECT_EQ(kinds, dc.kinds);
    EXPECT_EQ(o.violations.size(), dc.kinds.size());
    if (*dc.debug_line) {
      EXPECT_TRUE(o.logged("DEBUG", dc.debug_line));
    }
    // Counts kill calls alone and ignores other tools. One kill per finding is expected, so the
    // row with two findings must produce two for the same pid.
    std::size_t kills = 0;
    for (const auto& t : o.tools) kills += t.program == "kill" ? 1 : 0;
    EXPECT_EQ(kills, dc.kinds.size());
  }
}

// Nothing is scripted for pid 4, so its modules cannot be listed. The deep check must still go on
// to the memory sign, where 5000000000 exceeds 4000000000, and must not log the failure as the DLL
// check does.
TEST(ModuleChecks, ModulesThatCannotBeListedStillMeetTheSigns) {
  Outcome o = run(Check::Deep, {proc(4, "P", {}, 5000000000ULL)}, with_whitelist({}));
  ASSERT_EQ(o.detected.size(), 1U);
  EXPECT_EQ(o.detected[0].payload.dump(),
            R"j({"type":"memory_manipulation","name":"P","pid":4,"message":"Memory manipulation detected in P"})j");
  EXPECT_FALSE(
      o.logged("DEBUG", "Could not enumerate modules for p: Failed to open process: No such process (os error 3)"));
}

// The system flag exempts a program from the memory and command line signs but not from module
// matching. Xvfb at 5000000000 bytes is reported for its injected library alone, and the sleep
// process, with "--scan" in element 0 and the same memory, is not reported.
TEST(ModuleChecks, SystemProgramsHaveTheirModulesCheckedButNotTheirSigns) {
  ProcessEntry xvfb = proc(4, "Xvfb", {"Xvfb", "--debug", ":99"}, 5000000000ULL);
  xvfb.system_program = true;
  ProcessEntry sleeper = proc(4, "sleep", {"/usr/bin/sleep--scan"}, 5000000000ULL);
  sleeper.system_program = true;
  const struct {
    Check check;
    ProcessEntry process;
    List modules;
    std::vector<std::string> kinds;
  } cases[] = {
      {Check::Dll, xvfb, {"/home/p/.cache/libfrida-agent.so"}, {"blacklisted_dll"}},
      {Check::Deep, xvfb, {"/home/p/.cache/libhook.so"}, {"unsigned_dll"}},
      {Check::Dll, sleeper, {}, {}},
      {Check::Deep, sleeper, {}, {}},
  };
  for (const auto& c : cases) {
    // Uses the built-in whitelist, so the expected module findings also depend on "Xvfb" not being
    // exempted by it.
    Outcome o = run(c.check, {c.process}, builtin_config(), {}, {{4, c.modules}});
    std::vector<std::string> kinds;
    for (const auto& e : o.detected) kinds.push_back(e.payload["type"]);
    EXPECT_EQ(kinds, c.kinds) << c.process.name;
  }
}

// Checks within a cycle do not share their findings. The process check reports the name, then the
// deep check reports the memory of the same pid, giving two events, two violations and two
// termination attempts. The order of kinds also fixes that the process check runs before the deep
// check.
TEST(MonitorCycle, TwoFindingsForOneProcessInOneCycle) {
  Outcome o = run(Check::Cycle, {proc(77, "cheatengine.exe", {}, 5000000000ULL)}, with_whitelist({}));
  std::vector<std::string> kinds;
  for (const auto& e : o.detected) kinds.push_back(e.payload["type"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"blacklisted_process", "memory_manipulation"}));
  EXPECT_EQ(o.violations.size(), 2U);
  std::size_t graceful = 0;
  // Matches the plain kill with just the pid, so calls with other arguments would not be counted.
  for (const auto& t : o.tools) graceful += t == testing::ToolCall{"kill", {"77"}} ? 1 : 0;
  EXPECT_EQ(graceful, 2U);
}

// An exception while listing modules ends the check it occurs in, but the cycle goes on to the
// next check and still records its time in last_check.
TEST(MonitorCycle, AGuardedCheckThatThrowsEndsOnlyItself) {
  FakeWorld world;
  world.table->rows = {proc(3, "prog"), proc(4, "other")};
  // Pid 4 has a library that the deep check would report. It comes after the throwing pid 3, so
  // the absence of events shows that the loop stopped there and did not skip to the next process.
  world.table->modules = {{4, {"/home/p/libhook.so"}}};
  world.table->throwing_modules = {3};
  MonitorEnv env = world.env();
  // The non-matching server pattern keeps the fallback blocklist away from "prog" and "other", so
  // the process check adds no event that would blur the final expectation.
  AntiCheat monitor = testing::monitor_with(world, with_whitelist({}), {"zzz.exe"});
  auto app = testing::FakeApp::create();
  testing::StdoutCapture capture;
  run_cycle_checks(monitor, *monitor.process_table->value, *app, env);
  auto lines = testing::parse_log_lines(capture.text());
  // Both module checks meet the same exception, so each must leave its own line. The text is a
  // fixed form naming the check.
  EXPECT_TRUE(testing::has_line(lines, "ERROR", "Panic in check_dll_injection: Any { .. }"));
  EXPECT_TRUE(testing::has_line(lines, "ERROR", "Panic in check_deep_injection_threats: Any { .. }"));
  EXPECT_EQ(get_status(monitor).last_check, 1700000000U);
  // The process after the failing one was never reached in either check.
  EXPECT_TRUE(app->events_named("cheat-detected").empty());
}

}  // namespace
}  // namespace hml::anticheat
