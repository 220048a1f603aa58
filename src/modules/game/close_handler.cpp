#include "modules/game/close_handler.h"

#include "main/log.h"

namespace hml {
namespace {

class SystemToolRunner : public ToolRunner {
 public:
  Result<platform::ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    return platform::run_tool(program, args);
  }
};

// Invalid UTF-8 sequences become U+FFFD; everything else stays as it is.
std::string utf8_lossy(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A broken sequence is replaced up to the first byte that does not fit,
    // one replacement character per maximal invalid part.
    std::size_t good = 1;
    if (len != 0) {
      for (; good < len && i + good < n; ++good) {
        const unsigned char b = s[i + good];
        const unsigned char min = good == 1 ? lo : 0x80;
        const unsigned char max = good == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
      }
    }
    if (len != 0 && good == len) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += good;
    }
  }
  return out;
}

}  // namespace

const TerminateCommand& zeph_terminate_command() {
  // The Linux counterpart of "taskkill /F /IM zeph.bin": by image name, forced.
  static const TerminateCommand command{"killall", {"-KILL", "zeph.bin"}};
  return command;
}

void on_main_window_event(WindowEvent& event, ToolRunner& runner) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  launcher_log(LogLevel::INFO, "Launcher closing, terminating Zeph processes...");
  const TerminateCommand& command = zeph_terminate_command();
  auto outcome = runner.run(command.program, command.args);
  if (!outcome) {
    launcher_log(LogLevel::ERROR, "Failed to terminate Zeph processes: " + outcome.error());
  } else if (!outcome->status.signaled && outcome->status.code == 0) {
    launcher_log(LogLevel::INFO, "Successfully terminated Zeph processes");
  } else {
    launcher_log(LogLevel::WARNING, "No Zeph processes found or failed to terminate: " + utf8_lossy(outcome->err));
  }
  // The close always goes ahead.
}

void on_main_window_event(WindowEvent& event) {
  SystemToolRunner runner;
  on_main_window_event(event, runner);
}

}  // namespace hml
