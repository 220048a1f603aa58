/*
 * Finds the row whose name equals the call's command, runs it and sends the outcome back through
 * the invocation. An unknown name or a synchronous row is answered on the calling thread before
 * dispatch returns. An asynchronous row takes the invocation into a pool task, which runs the body
 * and answers from there.
 */
#include "main/command.h"

#include <exception>

#include "main/command_args.h"
#include "main/main_thread.h"
#include "main/task_pool.h"

namespace hml {

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

namespace {

CommandAnswer run_row(const CommandRow& row, const CommandInvocation& inv) {
  try {
    return row.run(inv);
  } catch (const std::exception& e) {
    // A body that ends abnormally still answers, so the page's call settles.
    return CommandAnswer::reject("command " + std::string(row.name) + " failed: " + e.what());
  }
}

}  // namespace

void dispatch_command(std::span<const CommandRow> table, CommandInvocation invocation) {
  HML_ASSERT_MAIN_THREAD();
  const CommandRow* row = nullptr;
  for (const CommandRow& r : table) {
    if (r.name == invocation.command) {
      row = &r;
      break;
    }
  }
  if (!row) {
    invocation.respond(CommandAnswer::reject("command " + invocation.command + " not found"));
    return;
  }
  if (row->mode == CommandMode::Sync) {
    invocation.respond(run_row(*row, invocation));
    return;
  }
  // The task keeps only a pointer to the row, so the table must outlive it; the fixed table is
  // static storage. The lambda is mutable because it clears its own copy of the arguments.
  TaskPool::shared().spawn([row, inv = std::move(invocation)]() mutable {
    CommandAnswer answer = run_row(*row, inv);
    inv.args = nullptr;  // released before answering
    inv.respond(answer);
  });
}

void dispatch_command(CommandInvocation invocation) { dispatch_command(command_table(), std::move(invocation)); }

}  // namespace hml
