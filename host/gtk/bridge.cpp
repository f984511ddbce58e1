#include "bridge.hpp"

#include <exception>
#include <memory>
#include <string>

#include "bridge_protocol.hpp"
#include "gobject_ptr.hpp"

namespace vocanto::gtk {
namespace {

constexpr char kHandlerName[] = "vocanto";

struct Binding {
  const CommandSet* commands;
  Executor* executor;
};

// A reply that may be given later, after the handler has returned.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void send(const CommandResult& result) {
    if (!result.ok) {
      webkit_script_message_reply_return_error_message(reply_, result.error.c_str());
      return;
    }
    auto value = adopt(result.value ? jsc_value_new_string(context_, result.value->c_str())
                                    : jsc_value_new_null(context_));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  const GCharPtr json(jsc_value_to_json(message, 0));
  const auto request = parse_bridge_message(json ? json.get() : "");
  if (!request) {
    pending->send(CommandResult::failure(std::string(kBridgeMessageError)));
    return TRUE;
  }
  binding->commands->invoke(request->command, request->args, *binding->executor,
                            [pending](const CommandResult& result) { pending->send(result); });
  return TRUE;
}

struct Job {
  std::function<CommandResult()> work;
  Reply reply;
  CommandResult result;
};

void run_job(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  try {
    job->result = job->work();
  } catch (const std::exception& error) {
    job->result = CommandResult::failure(error.what());
  }
  g_task_return_boolean(task, TRUE);
}

void finish_job(GObject*, GAsyncResult*, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->reply(job->result);
}

}  // namespace

void WorkerExecutor::run_blocking(std::function<CommandResult()> work, Reply reply) {
  auto* job = new Job{std::move(work), std::move(reply), {}};
  // The completion callback runs on this (the UI) thread's main context and frees the job.
  GTask* task = g_task_new(nullptr, nullptr, finish_job, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, run_job);
  g_object_unref(task);
}

void install_bridge(WebKitUserContentManager* content, const CommandSet& commands, Executor& executor,
                    std::string_view window_label) {
  auto* binding = new Binding{&commands, &executor};
  g_signal_connect_data(
      content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
      G_CALLBACK(on_message), binding, [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); },
      GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  const std::string source = bridge_script(kHandlerName, window_label);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace vocanto::gtk
